#pragma once
// auth::scram_authenticator_t, the server side of a SCRAM-SHA-256 login (RFC 5802, RFC 7677) without channel
// binding: client-first is answered with server-first, client-final with server-final.

#include <stdint.h>

#include <map>
#include <string>

#include "auth/base_authenticator.hpp"
#include "auth/password.hpp"
#include "auth/username.hpp"

namespace auth {

class scram_authenticator_t : public base_authenticator_t {
 public:
  scram_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable, bool peer_is_loopback);

  // Any failure, whatever its type, leaves the authenticator failed: every later message is refused.
  std::string next_message(const std::string &message, const signal_t *interruptor) override;
  username_t get_authenticated_username() const override;

  // The attributes "a=x,b=y" of a message by their letter; throws authentication_error_t (10, "Invalid encoding")
  // for an attribute without "=", a name that is not one character, or a repeated name. A trailing "," is allowed.
  static std::map<char, std::string> split_attributes(const std::string &text);
  // The user name of an "n" attribute, with "=2C" standing for "," and "=3D" for "="; throws
  // authentication_error_t (18) for any other escape and for the empty name.
  static username_t decode_saslname(const std::string &text);

 private:
  enum class state_t : int32_t { FIRST_MESSAGE = 0, FINAL_MESSAGE = 1, ERROR = 2, AUTHENTICATED = 3 };

  std::string handle_first_message(const std::string &message, const signal_t *interruptor);
  std::string handle_final_message(const std::string &message);

  state_t state_;
  std::string client_first_message_bare_;
  username_t username_;
  // The user's record as it was at the first message, or a substitute for a user that does not exist.
  password_t password_;
  bool user_exists_;
  std::string nonce_;
  std::string server_first_message_;
};

}  // namespace auth
