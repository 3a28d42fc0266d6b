// auth::base_authenticator_t: the connection's view of the users, read for a user's password record.
#include "auth/base_authenticator.hpp"

#include "auth/password_check.hpp"

namespace auth {

base_authenticator_t::base_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                           bool peer_is_loopback)
    : auth_watchable_(auth_watchable->clone()), peer_is_loopback_(peer_is_loopback) {}

std::optional<password_t> base_authenticator_t::current_password(const username_t &username) const {
  std::optional<password_t> result;
  auth_watchable_->apply_read([&](const auth_semilattice_metadata_t *metadata) {
    if (const password_t *record = find_password(*metadata, username))
      result = *record;
  });
  return result;
}

}  // namespace auth
