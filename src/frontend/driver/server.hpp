#pragma once
// The driver-port server: one coroutine per accepted connection performs the handshake of the client's protocol
// version, logs the user in, and then runs the connection's queries until it ends. The same object serves the HTTP
// query endpoint and owns that endpoint's table of connections.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <set>

#include "auth/login_backoff.hpp"
#include "base/log_rate_limit.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/signal.hpp"
#include "frontend/driver/http_conn_cache.hpp"
#include "frontend/driver/http_login.hpp"
#include "frontend/http/http.hpp"
#include "io/network/address.hpp"
#include "io/network/connection_cap.hpp"
#include "io/network/tcp_conn.hpp"
#include "io/network/tcp_listener.hpp"

class query_context_t;
class query_handler_t;
class query_params_t;

namespace ql {
class query_cache_t;
}  // namespace ql

class query_server_t : public http_app_t {
 public:
  // Listens on the port (0: any free one) over the addresses (empty: all), and keeps at most max_connections driver
  // connections open at once. Throws address_in_use_exc_t "Could not bind to QMO protocol port: %s" when the port
  // cannot be bound. Neither pointer is owned.
  query_server_t(query_context_t *ctx, const std::set<ip_address_t> &local_addresses, int port,
                 query_handler_t *handler, uint32_t http_timeout_sec, size_t max_connections = unlimited_connections);
  // Stops listening, closes the HTTP query connections, then waits for every connection and request to end.
  ~query_server_t() override;
  query_server_t(const query_server_t &) = delete;
  query_server_t &operator=(const query_server_t &) = delete;

  // The HTTP query endpoint. Opening and closing a connection and the refusals are answered from the head; a query's
  // body is read for the id of an open connection, and for any other id only as far as the token.
  http_head_decision_t handle_head(const http_req_t &req, http_res_t *result, const signal_t *interruptor) override;
  void handle(const http_req_t &req, http_res_t *result, const signal_t *interruptor) override;

  // The port really listened on.
  int get_port() const;

  query_context_t *get_query_context() { return query_context_; }
  query_handler_t *get_handler() { return handler_; }
  auto_drainer_t *get_drainer() { return &drainer_; }
  http_conn_cache_t *get_http_conn_cache() { return &http_conn_cache_; }
  http_login_checker_t *get_http_login_checker() { return &http_login_checker_; }

 private:
  // One accepted connection, from the handshake to its end; throws nothing.
  void serve_connection(std::unique_ptr<linux_tcp_conn_descriptor_t> &nconn, const auto_drainer_t::lock_t &keepalive);

  // Reads queries and runs each on a coroutine of its own, at most max_concurrent_queries at a time, until reading
  // fails or a query fails unexpectedly; ends only by throwing.
  void connection_loop(linux_tcp_conn_t *conn, size_t max_concurrent_queries, ql::query_cache_t *query_cache,
                       const signal_t *interruptor);

  class connection_loop_state_t;
  // The coroutine of one query: runs it and sends its response, or the error response that tells why it has none.
  void run_one_query(connection_loop_state_t *state, std::unique_ptr<query_params_t> &&query,
                     const auto_drainer_t::lock_t &keepalive);

  query_context_t *const query_context_;
  query_handler_t *const handler_;
  // Before the drainer, so that they outlive every connection and request.
  log_rate_limit_t unexpected_exception_log_;
  // The delays of refused logins on both ports.
  auth::login_backoff_t login_backoff_;
  http_login_checker_t http_login_checker_;
  auto_drainer_t drainer_;
  http_conn_cache_t http_conn_cache_;
  std::unique_ptr<linux_throwing_tcp_listener_t> listener_;
  // The thread of the next connection, cycling over the data-serving threads; used on the listener's thread only.
  int32_t next_thread_;
};
