#pragma once
// The server of the administrative HTTP port: one request per connection, its head parsed and shown to one
// application, its body read only when the application wants it, the request handed to the application, the answer
// compressed when the client accepts gzip, written, and the connection closed.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <set>

#include "core/concurrency/auto_drainer.hpp"
#include "frontend/http/http_records.hpp"
#include "io/network/address.hpp"
#include "io/network/connection_cap.hpp"
#include "io/network/tcp_listener.hpp"

class http_server_t {
 public:
  // How long a client has to send its whole request, and the server to write the answer; a connection that is
  // not through in time is closed without an answer (or with part of it).
  static constexpr int64_t DEFAULT_REQUEST_DEADLINE_MS = 60000;

  // Listens on the port (0: any free one) over the addresses (empty: all), and keeps at most max_connections
  // connections open at once; throws address_in_use_exc_t "Could not bind to http port: " and the listener's text
  // when it cannot bind. The application is not owned.
  http_server_t(const std::set<ip_address_t> &local_addresses, int port, http_app_t *app,
                int64_t request_deadline_ms = DEFAULT_REQUEST_DEADLINE_MS,
                size_t max_connections = unlimited_connections);
  // Stops listening, then interrupts every connection still being served and waits for it.
  ~http_server_t();
  http_server_t(const http_server_t &) = delete;
  http_server_t &operator=(const http_server_t &) = delete;

  int get_port() const;

 private:
  void handle_conn(std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor, const auto_drainer_t::lock_t &keepalive);

  http_app_t *const application_;
  const int64_t request_deadline_ms_;
  auto_drainer_t drainer_;
  std::unique_ptr<linux_throwing_tcp_listener_t> tcp_listener_;
};
