// auth::plaintext_authenticator_t: one key checked against one user's password record, at every call.
#include "auth/plaintext_authenticator.hpp"

#include <optional>
#include <utility>

#include "auth/authentication_error.hpp"
#include "auth/password_check.hpp"

namespace auth {

// Admits a client by a single key for a user name fixed in advance. Each call to next_message
// fetches the record again and hashes the key against it, and a success sets the flag that
// get_authenticated_username requires before it gives out the name.
plaintext_authenticator_t::plaintext_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                                     username_t username, bool peer_is_loopback)
    : base_authenticator_t(auth_watchable, peer_is_loopback), username_(std::move(username)), authenticated_(false) {}

std::string plaintext_authenticator_t::next_message(const std::string &key, const signal_t *interruptor) {
  // The record is held by value, so the check works on one unchanging record while the hashing
  // runs off the event loop.
  const std::optional<password_t> record = current_password(username_);
  if (!record.has_value())
    throw authentication_error_t(17, "Unknown user");
  if (!password_admits(*record, key, peer_is_loopback(), interruptor))
    throw authentication_error_t(12, "Wrong password");
  authenticated_ = true;
  return "";
}

username_t plaintext_authenticator_t::get_authenticated_username() const {
  if (!authenticated_)
    throw authentication_error_t(20, "No authenticated user");
  return username_;
}

}  // namespace auth
