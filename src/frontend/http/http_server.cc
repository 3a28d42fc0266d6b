// The HTTP server's connection handler.

#include "frontend/http/http_server.hpp"

#include <algorithm>

#include "base/containers/printf_buffer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "frontend/http/gzip.hpp"
#include "frontend/http/line_reader.hpp"
#include "frontend/http/request_parser.hpp"
#include "frontend/http/response_writer.hpp"
#include "io/network/network_errors.hpp"

namespace {

// The answer names one of the two versions the server speaks, never the request's own text.
const char *answer_version(const http_req_t &request) { return request.version == "1.0" ? "1.0" : "1.1"; }

// Old Safari releases reuse a connection the server is about to close unless told so.
bool needs_connection_close(const http_req_t &request) {
  const std::optional<std::string> user_agent = request.find_header_line("user-agent");
  return user_agent.has_value() && user_agent->find("Safari") != std::string::npos &&
         user_agent->find("Chrome") == std::string::npos;
}

}  // namespace

http_server_t::http_server_t(const std::set<ip_address_t> &local_addresses, int port, http_app_t *app,
                             int64_t request_deadline_ms, size_t max_connections)
    : application_(app), request_deadline_ms_(request_deadline_ms) {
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
    // One deadline for the whole request, however slowly its bytes come.
    signal_timer_t request_deadline(request_deadline_ms_);
    wait_any_t reading_closer(interruptor, &request_deadline);
    tcp_line_reader_t reader(conn.get());
    int64_t body_size = 0;
    const int32_t refusal = parse_http_request_head(&reader, &request, &body_size, &reading_closer);
    // Whether the client announced bytes that are not read before the answer goes.
    bool unread_bytes = refusal != 0;
    if (refusal == 0) {
      const http_head_decision_t decision = application_->handle_head(request, &response, interruptor);
      if (!decision.is_answered) {
        reader.read_bytes(static_cast<size_t>(std::min(body_size, decision.max_body_size)), &request.body,
                          &reading_closer);
        application_->handle(request, &response, interruptor);
      }
      unread_bytes = static_cast<int64_t>(request.body.size()) < body_size;
      maybe_gzip_response(request, &response);
    } else {
      response = http_res_t(refusal);
    }
    response.version = answer_version(request);
    if (needs_connection_close(request)) {
      response.add_header_line("Connection", "close");
    }
    signal_timer_t write_deadline(request_deadline_ms_);
    wait_any_t writing_closer(interruptor, &write_deadline);
    write_http_response(conn.get(), response, &writing_closer);
    if (unread_bytes) {
      conn->shutdown_write();
      reader.discard_until_closed(HTTP_MAX_BODY_SIZE, &reading_closer);
    }
  } catch (const interrupted_exc_t &) {
  } catch (const tcp_conn_read_closed_exc_t &) {
  } catch (const tcp_conn_write_closed_exc_t &) {
  }
}
