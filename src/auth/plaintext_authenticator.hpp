#pragma once
// auth::plaintext_authenticator_t, the login of the older driver protocols: one key, which must be the password of
// the user fixed at construction.

#include <string>

#include "auth/base_authenticator.hpp"
#include "auth/username.hpp"

namespace auth {

class plaintext_authenticator_t : public base_authenticator_t {
 public:
  plaintext_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable, username_t username,
                            bool peer_is_loopback);

  // Checks the key against the user's current password record and answers the empty text; throws
  // authentication_error_t (17 for a user that does not exist, 12 for a wrong key, also for the right one with NUL
  // bytes after it). Every call checks anew.
  std::string next_message(const std::string &key, const signal_t *interruptor) override;
  username_t get_authenticated_username() const override;

 private:
  username_t username_;
  bool authenticated_;
};

}  // namespace auth
