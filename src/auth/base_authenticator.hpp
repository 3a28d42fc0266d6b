#pragma once
// auth::base_authenticator_t, one connection's login: it takes the client's login messages one at a time and answers
// each, or throws auth::authentication_error_t; after success it names the user the connection runs as.

#include <memory>
#include <optional>
#include <string>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/username.hpp"
#include "core/concurrency/watchable.hpp"

class signal_t;

namespace auth {

class base_authenticator_t {
 public:
  // Keeps its own view of the watchable, which is read on the connection's thread. peer_is_loopback says whether
  // the client connected from a loopback address: only such a client may log in as a user without a password.
  base_authenticator_t(watchable_t<auth_semilattice_metadata_t> *auth_watchable, bool peer_is_loopback);
  virtual ~base_authenticator_t() = default;
  base_authenticator_t(const base_authenticator_t &) = delete;
  base_authenticator_t &operator=(const base_authenticator_t &) = delete;

  // The answer to the client's message; throws authentication_error_t. A password is hashed off the event loop,
  // and interrupted_exc_t is thrown when the interruptor (null: none) stops the hashing.
  virtual std::string next_message(const std::string &message, const signal_t *interruptor) = 0;
  // Throws authentication_error_t (20, "No authenticated user") before the login succeeded.
  virtual username_t get_authenticated_username() const = 0;

 protected:
  // A copy of the user's password record, or nothing for a user that does not exist or was deleted.
  std::optional<password_t> current_password(const username_t &username) const;

  bool peer_is_loopback() const { return peer_is_loopback_; }

 private:
  std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> auth_watchable_;
  bool peer_is_loopback_;
};

}  // namespace auth
