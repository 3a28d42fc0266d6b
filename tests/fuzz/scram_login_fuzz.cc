// SCRAM-SHA-256 logins from any client: up to four messages, split at zero bytes, against users with a password,
// without one, deleted and missing. In the messages after the first, byte 1 stands for the nonce the server sent and
// byte 2 for the proof of the password over the text before ",p=", so that the fuzzer reaches the final step with
// right and wrong proofs alike. Every refusal must be a login error of the table with its own text; after one,
// every message is refused as following an error; a login succeeds only with the right proof of a user that exists
// (a user without a password only from loopback), and then signs with the server key.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "auth/authentication_error.hpp"
#include "auth/metadata.hpp"
#include "auth/scram_authenticator.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/pbkdf2.hpp"
#include "support/fuzz_support.hpp"

namespace {

typedef std::array<unsigned char, crypto::sha256_size> digest_t;

const std::set<std::pair<int32_t, std::string>> login_errors = {
    {10, "Invalid encoding"},
    {11, "Extensions not supported"},
    {12, "Wrong password"},
    {15, "Channel binding is not supported"},
    {18, "Invalid username encoding"},
    {18, "Empty username"},
    {20, "Other error"},
    {20, "A previous error occured, no more messages expected."},
    {20, "Already authenticated, no more messages expected."},
};

const std::pair<int32_t, std::string> after_error = {20, "A previous error occured, no more messages expected."};

// The users: "bob" with the password "secret", "guest" without one, "gone" deleted.
watchable_variable_t<auth_semilattice_metadata_t> *users() {
  static watchable_variable_t<auth_semilattice_metadata_t> *variable = [] {
    auth_semilattice_metadata_t metadata;
    metadata.users[auth::username_t("bob")].set(auth::user_t(auth::password_t("secret", 16)));
    metadata.users[auth::username_t("guest")].set(auth::user_t(auth::password_t("", 16)));
    metadata.users[auth::username_t("gone")].set(std::nullopt);
    return new watchable_variable_t<auth_semilattice_metadata_t>(metadata);
  }();
  return variable;
}

std::string text_of(const digest_t &d) { return std::string(reinterpret_cast<const char *>(d.data()), d.size()); }

digest_t hmac(const digest_t &key, const std::string &text) {
  return crypto::hmac_sha256(key.data(), key.size(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// What a client that knows the password computes from the server's first answer.
struct exchange_t {
  std::string bare;
  std::string server_first;
  std::string nonce;
  digest_t salted{};

  exchange_t(const std::string &first_message, const std::string &answer, const std::string &password)
      : bare(first_message.substr(first_message.find(',', 2) + 1)), server_first(answer) {
    const size_t salt_at = answer.find(",s=");
    const size_t count_at = answer.find(",i=");
    if (answer.compare(0, 2, "r=") != 0 || salt_at == std::string::npos || count_at != salt_at + 27) {
      fuzz::fail("server-first is not r=...,s=<24>,i=...", answer);
    }
    nonce = answer.substr(2, salt_at - 2);
    const std::string salt = crypto::base64_decode(answer.substr(salt_at + 3, 24));
    salted = crypto::pbkdf2_hmac_sha256(password, reinterpret_cast<const unsigned char *>(salt.data()), salt.size(),
                                        std::stoi(answer.substr(count_at + 3)));
  }

  std::string auth_message(const std::string &without_proof) const {
    return bare + "," + server_first + "," + without_proof;
  }

  std::string proof(const std::string &without_proof) const {
    const digest_t client_key = hmac(salted, "Client Key");
    const digest_t stored_key = crypto::sha256(client_key.data(), client_key.size());
    const digest_t signature = hmac(stored_key, auth_message(without_proof));
    digest_t p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = client_key[i] ^ signature[i];
    return crypto::base64_encode(text_of(p));
  }

  std::string server_final(const std::string &without_proof) const {
    return "v=" + crypto::base64_encode(text_of(hmac(hmac(salted, "Server Key"), auth_message(without_proof))));
  }
};

std::string replace_all(std::string text, char marker, const std::string &with) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size())) {
    text.replace(at, 1, with);
  }
  return text;
}

// The text before the first ",p=", as the server signs it.
std::string without_proof(const std::string &message) { return message.substr(0, message.find(",p=")); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string first = std::string("n,,n=bob,r=abc") + '\0';
  fuzz::plant_seeds(*argc, *argv,
                    {std::string("\x01") + first + "c=biws,r=\x01,p=\x02",
                     std::string("\x03") + "n,a=x,n=guest,r=q" + '\0' + "c=biws,r=\x01,p=\x02",
                     std::string("\x01") + first + "c=biws,r=\x01,p=\x02" + '\0' + "c=biws",
                     std::string("\x00", 1) + "n,,n=gone,r=z" + '\0' + "r=\x01,c=biws,p=\x02",
                     std::string("\x01") + "n,,n=a=2Cb,r=1,m=x" + '\0' + "c=eSws,r=\x01,p=AAAA"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool loopback = (data[0] & 1) != 0;
  // The password the client proves: "secret", or the empty one.
  const std::string password = (data[0] & 2) != 0 ? "" : "secret";
  std::vector<std::string> messages;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  for (size_t start = 0; messages.size() < 4;) {
    const size_t end = input.find('\0', start);
    messages.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }

  std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> view = users()->get_watchable();
  auth::scram_authenticator_t server(view.get(), loopback);
  std::optional<exchange_t> exchange;
  bool failed = false, authenticated = false;
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string message = messages[i];
    if (exchange.has_value()) {
      message = replace_all(message, '\x01', exchange->nonce);
      if (message.find('\x02') != std::string::npos) {
        message = replace_all(message, '\x02', exchange->proof(without_proof(message)));
      }
    }
    try {
      const std::string answer = server.next_message(message, nullptr);
      if (failed || authenticated) {
        fuzz::fail("a message was answered after the login ended", message);
      }
      if (i == 0) {
        exchange.emplace(message, answer, password);
        continue;
      }
      const std::string name = server.get_authenticated_username().to_string();
      const bool may_log_in =
          (name == "bob" && password == "secret") || (name == "guest" && password.empty() && loopback);
      if (!may_log_in || message.find(",p=" + exchange->proof(without_proof(message))) == std::string::npos) {
        fuzz::fail("a login succeeded without the right proof", message);
      }
      if (answer != exchange->server_final(without_proof(message))) {
        fuzz::fail("the server's signature is wrong", answer);
      }
      authenticated = true;
    } catch (const auth::authentication_error_t &e) {
      const std::pair<int32_t, std::string> error(e.error_code(), e.what());
      if (login_errors.count(error) == 0) {
        fuzz::fail("a login error outside the table", message + " -> " + e.what());
      }
      if (failed && error != after_error) {
        fuzz::fail("a message after an error was not refused as such", message + " -> " + e.what());
      }
      failed = true;
      authenticated = false;
    }
  }
  if (failed) {
    try {
      server.get_authenticated_username();
      fuzz::fail("a failed login names a user", input);
    } catch (const auth::authentication_error_t &) {
    }
  }
  return 0;
}
