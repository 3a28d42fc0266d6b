// Checking the logins of the HTTP query endpoint.
#include "frontend/driver/http_login.hpp"

#include <stdint.h>

#include <string>

#include "auth/check_login.hpp"
#include "auth/failed_login_log.hpp"
#include "auth/login_backoff.hpp"
#include "core/concurrency/interruptor.hpp"
#include "frontend/driver/http_basic_credentials.hpp"
#include "frontend/http/loopback_host.hpp"
#include "query/context.hpp"

namespace {

const char *const login_method = "HTTP Basic";

}  // namespace

http_login_checker_t::http_login_checker_t(auth::login_backoff_t *login_backoff)
    : hashing_(1), login_backoff_(login_backoff) {}

std::optional<auth::username_t> http_login_checker_t::logged_in_user(const http_req_t &req, query_context_t *ctx,
                                                                     const signal_t *interruptor) {
  const std::optional<std::string> authorization = req.find_header_line("authorization");
  if (!authorization)
    return std::nullopt;
  const std::optional<http_basic_credentials_t> credentials = parse_http_basic_credentials(*authorization);
  if (!credentials) {
    refuse(req.peer, "Malformed credentials", interruptor);
    return std::nullopt;
  }
  const auth::username_t user(credentials->user);
  // A browser page of another site whose name was made to resolve to a loopback address sends its own name as the
  // Host, so it does not count as a client on this machine.
  const bool local_client = req.peer.ip().is_loopback() && http_host_is_loopback(req.find_header_line("host"));
  bool admitted;
  {
    new_semaphore_in_line_t turn(&hashing_, 1);
    wait_interruptible(turn.acquisition_signal(), interruptor);
    const auth_semilattice_metadata_t metadata = ctx->get_auth_watchable()->get();
    admitted = auth::check_login(metadata, user, credentials->password, local_client, interruptor);
  }
  if (!admitted) {
    refuse(req.peer, "Wrong user name or password", interruptor);
    return std::nullopt;
  }
  return user;
}

void http_login_checker_t::refuse(const ip_and_port_t &peer, const char *reason, const signal_t *interruptor) {
  auth::log_failed_login(peer, login_method, reason);
  login_backoff_->delay_refusal(peer.ip(), interruptor);
}
