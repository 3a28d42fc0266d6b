// The HTTP server's connection handler.

#include "http/http_server.hpp"

#include "arch/io/network/network_errors.hpp"
#include "concurrency/interruptor.hpp"
#include "containers/printf_buffer.hpp"
#include "http/gzip.hpp"
#include "http/line_reader.hpp"
#include "http/request_parser.hpp"
#include "http/response_writer.hpp"

namespace {

// The version of answers to requests that name none, and of the answers to requests that could not be parsed.
const char *const FALLBACK_VERSION = "1.1";

// Old Safari releases reuse a connection the server is about to close unless told so.
bool needs_connection_close(const http_req_t &request) {
  const std::optional<std::string> user_agent = request.find_header_line("user-agent");
  return user_agent.has_value() && user_agent->find("Safari") != std::string::npos &&
         user_agent->find("Chrome") == std::string::npos;
}

}  // namespace

http_server_t::http_server_t(const std::set<ip_address_t> &local_addresses, int port, http_app_t *app,
                             int64_t idle_timeout_ms, size_t max_connections)
    : application_(app), idle_timeout_ms_(idle_timeout_ms) {
  try {
    tcp_listener_ = std::make_unique<linux_throwing_tcp_listener_t>(
        local_addresses, port,
        cap_connections(max_connections, "HTTP", [this](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
          // Taken before the handler first waits, so the destructor waits for every handler that started.
          auto_drainer_t::lock_t keepalive(&drainer_);
          handle_conn(descriptor, keepalive);
        }));
  } catch (const address_in_use_exc_t &e) {
    throw address_in_use_exc_t(strprintf("Could not bind to http port: %s", e.what()));
  }
}

http_server_t::~http_server_t() {
  // No new connections first; then the drainer interrupts and waits for the ones being served.
  tcp_listener_.reset();
  drainer_.drain();
}

int http_server_t::get_port() const { return tcp_listener_->get_port(); }

void http_server_t::handle_conn(std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor,
                                const auto_drainer_t::lock_t &keepalive) {
  const signal_t *interruptor = keepalive.get_drain_signal();
  std::unique_ptr<linux_tcp_conn_t> conn;
  descriptor->make_conn(&conn);

  http_req_t request;
  conn->getpeername(&request.peer);
  http_res_t response;
  try {
    tcp_line_reader_t reader(conn.get(), idle_timeout_ms_);
    const int32_t refusal = parse_http_request(&reader, &request, interruptor);
    if (refusal == 0) {
      application_->handle(request, &response, interruptor);
      response.version = request.version.empty() ? FALLBACK_VERSION : request.version;
      maybe_gzip_response(request, &response);
    } else {
      response = http_res_t(refusal);
      response.version = FALLBACK_VERSION;
    }
    if (needs_connection_close(request)) {
      response.add_header_line("Connection", "close");
    }
    write_http_response(conn.get(), response, interruptor);
    if (refusal != 0) {
      conn->shutdown_write();
      reader.discard_until_closed(HTTP_MAX_BODY_SIZE, interruptor);
    }
  } catch (const interrupted_exc_t &) {
  } catch (const tcp_conn_read_closed_exc_t &) {
  } catch (const tcp_conn_write_closed_exc_t &) {
  }
}
