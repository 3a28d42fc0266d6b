#pragma once
// The logins of the HTTP query endpoint: the Basic credentials of a request checked against the users, the password
// hashed on a blocking thread so that the thread serving HTTP goes on with other requests, and every refused login
// logged (limited) with the client's address.

#include <optional>

#include "clustering/administration/auth/username.hpp"
#include "concurrency/new_semaphore.hpp"
#include "concurrency/signal.hpp"
#include "http/http_records.hpp"

class query_context_t;

class http_login_checker_t {
 public:
  http_login_checker_t();

  // The user the request's credentials log in, or none. An empty password admits only a loopback client whose Host
  // is a loopback name or address. Throws interrupted_exc_t when the interruptor is pulsed while the login waits for
  // its turn.
  std::optional<auth::username_t> logged_in_user(const http_req_t &req, query_context_t *ctx,
                                                 const signal_t *interruptor);

 private:
  // One password is hashed at a time, so that a burst of logins leaves the other blocking threads to the rest of
  // the server (the web-static directory's files, host lookups).
  new_semaphore_t hashing_;
};
