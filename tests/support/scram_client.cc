// The SCRAM-SHA-256 test client over OpenSSL's PBKDF2, HMAC, SHA-256 and Base64.
#include "support/scram_client.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <map>
#include <vector>

namespace scram_test {

namespace {

std::string to_base64(const std::string &bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends and leaves out of n: 18 bytes need 25, and n is 24.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(n));
}

std::string from_base64(const std::string &text) {
  // Empty text is refused too, so a server-first message with an empty salt throws.
  if (text.empty() || text.size() % 4 != 0)
    throw scram_client_error_t("not Base64: " + text);
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  if (n < 0)
    throw scram_client_error_t("not Base64: " + text);
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  // For "YQ==", n is 3 and padding is 2, which leaves the one byte "a".
  return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(n) - padding);
}

std::string hmac(const std::string &key, const std::string &data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
           data.size(), out, &size) == nullptr)
    throw scram_client_error_t("HMAC failed");
  return std::string(reinterpret_cast<const char *>(out), size);
}

std::string sha256(const std::string &data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<const char *>(out), sizeof(out));
}

std::string random_nonce() {
  // 18 is a multiple of 3, so the nonce gets no "=" padding, and Base64 has no comma that could
  // end the attribute early.
  unsigned char bytes[18];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    throw scram_client_error_t("RAND_bytes failed");
  return to_base64(std::string(reinterpret_cast<const char *>(bytes), sizeof(bytes)));
}

// The attributes of a server message; a repeated or malformed one throws.
std::map<char, std::string> attributes(const std::string &message) {
  std::map<char, std::string> result;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find(',', pos);
    if (end == std::string::npos)
      end = message.size();
    // The length test comes first so that message[pos + 1] stays within this attribute. Only the
    // "=" right after the letter separates, so a salt may end in "=". In "r=ab,s=cd" the first
    // pass has pos 0 and end 4, stores "ab" under r and goes on at 5.
    if (end - pos < 2 || message[pos + 1] != '=' ||
        !result.emplace(message[pos], message.substr(pos + 2, end - pos - 2)).second)
      throw scram_client_error_t("malformed server message: " + message);
    pos = end + 1;
  }
  return result;
}

}  // namespace

scram_client_t::scram_client_t(const std::string &user, const std::string &password)
    : scram_client_t(user, password, random_nonce()) {}

scram_client_t::scram_client_t(const std::string &user, const std::string &password, const std::string &client_nonce)
    : password_(password),
      client_nonce_(client_nonce),
      client_first_message_bare_("n=" + escape_saslname(user) + ",r=" + client_nonce) {}

void scram_client_t::use_salted_password(const std::string &salted_password) {
  salted_password_ = salted_password;
  salted_password_given_ = true;
}

void scram_client_t::take_server_first_message(const std::string &server_first_message) {
  const std::map<char, std::string> attrs = attributes(server_first_message);
  if (attrs.size() != 3 || !attrs.count('r') || !attrs.count('s') || !attrs.count('i'))
    throw scram_client_error_t("server-first needs exactly r, s and i: " + server_first_message);
  const std::string &nonce = attrs.at('r');
  // The server must add at least one character: for the client nonce "abc", "abc" itself is
  // refused and "abcX" accepted.
  if (nonce.size() <= client_nonce_.size() || nonce.compare(0, client_nonce_.size(), client_nonce_) != 0)
    throw scram_client_error_t("the server's nonce does not extend the client's: " + nonce);
  const std::string salt = from_base64(attrs.at('s'));
  size_t used = 0;
  const int iterations = std::stoi(attrs.at('i'), &used);
  // std::stoi stops at the first character that is no digit; comparing used with the length
  // refuses "4096x", where used is 4 and the size 5.
  if (used != attrs.at('i').size() || iterations < 1)
    throw scram_client_error_t("bad iteration count: " + attrs.at('i'));

  // Stored only after the checks above, so a message they refuse leaves the earlier state alone.
  // The text is kept exactly as received because auth_message signs it byte for byte.
  server_first_message_ = server_first_message;
  combined_nonce_ = nonce;
  // With a given salted password, the salt and count are still checked but not used.
  if (!salted_password_given_) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    if (PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof(out), out) != 1)
      throw scram_client_error_t("PBKDF2 failed");
    salted_password_ = std::string(reinterpret_cast<const char *>(out), sizeof(out));
  }
}

std::string scram_client_t::client_final_message() { return client_final_message("c=biws,r=" + combined_nonce_); }

std::string scram_client_t::client_final_message(const std::string &without_proof) {
  // Kept for server_final_message_is_valid, which must sign the same text as this proof; each call
  // replaces it.
  last_without_proof_ = without_proof;
  return without_proof + ",p=" + proof_for(without_proof);
}

// The text that both the client's proof and the server's signature cover; a single differing byte
// in any of the three parts changes both.
std::string scram_client_t::auth_message(const std::string &without_proof) const {
  return client_first_message_bare_ + "," + server_first_message_ + "," + without_proof;
}

std::string scram_client_t::proof_for(const std::string &without_proof) const {
  const std::string client_key = hmac(salted_password_, "Client Key");
  // The HMAC key is the hash of the client key, so a server that stores just this hash can compute
  // the same signature, XOR it with the proof to get the client key back, and check that key's
  // hash. Key and signature are both 32 bytes, so the loop below stays in range for both.
  const std::string signature = hmac(sha256(client_key), auth_message(without_proof));
  std::string proof = client_key;
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(proof[i] ^ signature[i]);
  return to_base64(proof);
}

// Compares the whole message, so an error answer or anything after the signature gives false.
bool scram_client_t::server_final_message_is_valid(const std::string &server_final_message) const {
  const std::string server_key = hmac(salted_password_, "Server Key");
  return server_final_message == "v=" + to_base64(hmac(server_key, auth_message(last_without_proof_)));
}

std::string scram_client_t::escape_saslname(const std::string &name) {
  std::string out;
  // One pass over the input, so the "=" of an inserted "=2C" is not escaped again: "a,b=c" becomes
  // "a=2Cb=3Dc".
  for (char c : name) {
    if (c == ',')
      out += "=2C";
    else if (c == '=')
      out += "=3D";
    else
      out += c;
  }
  return out;
}

}  // namespace scram_test
