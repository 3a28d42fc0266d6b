#pragma once
// The logins of the HTTP query endpoint: the Basic credentials of a request checked against the users, the password
// hashed on the blocking threads so that the thread serving HTTP goes on with other requests, and every refused login
// logged (limited) with the client's address and answered after the delay of the server's login back-off.

#include <optional>

#include "auth/username.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/signal.hpp"
#include "frontend/http/http_records.hpp"

class query_context_t;

namespace auth {
class login_backoff_t;
}  // namespace auth

class http_login_checker_t {
 public:
  // The back-off is shared with the driver port's logins; not owned.
  explicit http_login_checker_t(auth::login_backoff_t *login_backoff);

  // The user the request's credentials log in, or none. An empty password admits only a loopback client whose Host
  // is a loopback name or address. Throws interrupted_exc_t when the interruptor is pulsed while the login waits for
  // its turn, is hashed or waits the delay of its refusal.
  std::optional<auth::username_t> logged_in_user(const http_req_t &req, query_context_t *ctx,
                                                 const signal_t *interruptor);

 private:
  // Logs the refused login and waits its delay; throws interrupted_exc_t.
  void refuse(const ip_and_port_t &peer, const char *reason, const signal_t *interruptor);

  // One password is hashed at a time, so that a burst of logins leaves the other blocking threads to the rest of
  // the server (the web-static directory's files, host lookups).
  new_semaphore_t hashing_;
  auth::login_backoff_t *const login_backoff_;
};
