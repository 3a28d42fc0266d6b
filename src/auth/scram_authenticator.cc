// auth::scram_authenticator_t: the two steps of the server's side of a SCRAM-SHA-256 login, the attribute syntax of
// its messages and the escapes of its user names.
#include "auth/scram_authenticator.hpp"

#include <array>
#include <optional>

#include "auth/authentication_error.hpp"
#include "auth/password_check.hpp"
#include "base/errors.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/compare.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"

namespace auth {

namespace {

// Random bytes in the server's part of the nonce: 24 Base64 characters.
constexpr size_t server_nonce_bytes = 18;

[[noreturn]] void throw_invalid_encoding() { throw authentication_error_t(10, "Invalid encoding"); }

template <size_t n>
std::string as_string(const std::array<unsigned char, n> &bytes) {
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::array<unsigned char, crypto::sha256_size> hmac(const std::array<unsigned char, crypto::sha256_size> &key,
                                                    const std::string &text) {
  return crypto::hmac_sha256(key.data(), key.size(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

}  // namespace

scram_authenticator_t::scram_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                             bool peer_is_loopback)
    : base_authenticator_t(auth_watchable, peer_is_loopback),
      state_(state_t::FIRST_MESSAGE),
      password_(password_t::generate_random()),
      user_exists_(false) {}

std::string scram_authenticator_t::next_message(const std::string &message, const signal_t *interruptor) {
  try {
    switch (state_) {
      case state_t::FIRST_MESSAGE:
        return handle_first_message(message, interruptor);
      case state_t::FINAL_MESSAGE:
        return handle_final_message(message);
      case state_t::ERROR:
        throw authentication_error_t(20, "A previous error occured, no more messages expected.");
      case state_t::AUTHENTICATED:
        throw authentication_error_t(20, "Already authenticated, no more messages expected.");
    }
    unreachable();
  } catch (...) {
    state_ = state_t::ERROR;
    throw;
  }
}

std::string scram_authenticator_t::handle_first_message(const std::string &message, const signal_t *interruptor) {
  // No channel binding, neither supported nor asked for.
  if (message.compare(0, 2, "n,") != 0)
    throw authentication_error_t(15, "Channel binding is not supported");
  // The authorization identity between the two commas is ignored.
  const size_t header_end = message.find(',', 2);
  if (header_end == std::string::npos)
    throw_invalid_encoding();
  client_first_message_bare_ = message.substr(header_end + 1);

  std::optional<username_t> username;
  std::optional<std::string> client_nonce;
  for (const auto &[letter, value] : split_attributes(client_first_message_bare_)) {
    switch (letter) {
      case 'm':
        throw authentication_error_t(11, "Extensions not supported");
      case 'n':
        username = decode_saslname(value);
        break;
      case 'r':
        client_nonce = value;
        break;
      default:
        throw_invalid_encoding();
    }
  }
  if (!username.has_value() || !client_nonce.has_value())
    throw_invalid_encoding();
  username_ = *username;

  // A user that does not exist is answered alike, with a substitute's salt, the same at every login of the name,
  // and the usual count; so is a user without a password.
  std::optional<password_t> record = current_password(username_);
  user_exists_ = record.has_value();
  password_ =
      user_exists_ ? record->with_login_count(interruptor) : password_t::for_unknown_user(username_.to_string());

  std::array<unsigned char, server_nonce_bytes> server_nonce;
  crypto::random_bytes(server_nonce.data(), server_nonce.size());
  nonce_ = *client_nonce + crypto::base64_encode(as_string(server_nonce));

  server_first_message_ = "r=" + nonce_ + ",s=" + crypto::base64_encode(as_string(password_.get_salt())) +
                          ",i=" + std::to_string(password_.get_iteration_count());
  state_ = state_t::FINAL_MESSAGE;
  return server_first_message_;
}

std::string scram_authenticator_t::handle_final_message(const std::string &message) {
  // Every step is computed for a user that does not exist too (over the substitute record), so that neither the
  // answer nor the time taken tells it from a wrong password.
  const std::array<unsigned char, crypto::sha256_size> &salted_password = password_.get_hash();
  const auto client_key = hmac(salted_password, "Client Key");
  const auto stored_key = crypto::sha256(client_key.data(), client_key.size());

  const size_t proof_start = message.find(",p=");
  const std::string without_proof = proof_start == std::string::npos ? message : message.substr(0, proof_start);
  const std::string auth_message = client_first_message_bare_ + "," + server_first_message_ + "," + without_proof;

  const auto client_signature = hmac(stored_key, auth_message);
  std::array<unsigned char, crypto::sha256_size> expected_proof;
  for (size_t i = 0; i < expected_proof.size(); ++i) expected_proof[i] = client_key[i] ^ client_signature[i];
  const std::string expected_proof_text = crypto::base64_encode(as_string(expected_proof));

  bool has_channel_binding = false, has_nonce = false, has_proof = false;
  for (const auto &[letter, value] : split_attributes(message)) {
    switch (letter) {
      case 'c':
        // Base64 of "n,,": no channel binding and no authorization identity.
        if (value != "biws")
          throw_invalid_encoding();
        has_channel_binding = true;
        break;
      case 'm':
        throw authentication_error_t(11, "Extensions not supported");
      case 'p': {
        const bool proof_matches =
            value.size() == expected_proof_text.size() &&
            crypto::equal_in_constant_time(value.data(), expected_proof_text.data(), value.size());
        // The substitute's hash is public (all zeros): a proof made from it must not let anyone in.
        if (!proof_matches || !user_exists_ || !empty_password_allowed(password_, peer_is_loopback()))
          throw authentication_error_t(12, "Wrong password");
        has_proof = true;
        break;
      }
      case 'r':
        if (value != nonce_)
          throw authentication_error_t(20, "Other error");
        has_nonce = true;
        break;
      default:
        throw_invalid_encoding();
    }
  }
  if (!has_channel_binding || !has_nonce || !has_proof)
    throw_invalid_encoding();

  const auto server_key = hmac(salted_password, "Server Key");
  const auto server_signature = hmac(server_key, auth_message);
  state_ = state_t::AUTHENTICATED;
  return "v=" + crypto::base64_encode(as_string(server_signature));
}

username_t scram_authenticator_t::get_authenticated_username() const {
  if (state_ != state_t::AUTHENTICATED)
    throw authentication_error_t(20, "No authenticated user");
  return username_;
}

std::map<char, std::string> scram_authenticator_t::split_attributes(const std::string &text) {
  std::map<char, std::string> attributes;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t equals = text.find('=', pos);
    if (equals == std::string::npos || equals - pos != 1)
      throw_invalid_encoding();
    const size_t comma = text.find(',', equals + 1);
    const size_t value_end = comma == std::string::npos ? text.size() : comma;
    if (!attributes.emplace(text[pos], text.substr(equals + 1, value_end - equals - 1)).second)
      throw_invalid_encoding();
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return attributes;
}

username_t scram_authenticator_t::decode_saslname(const std::string &text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      name += text[i];
      continue;
    }
    const std::string escape = text.substr(i + 1, 2);
    if (escape == "2C")
      name += ',';
    else if (escape == "3D")
      name += '=';
    else
      throw authentication_error_t(18, "Invalid username encoding");
    i += 2;
  }
  return username_t(name);
}

}  // namespace auth
