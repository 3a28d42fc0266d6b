// Writing HTTP responses.

#include "frontend/http/response_writer.hpp"

#include "base/containers/printf_buffer.hpp"

// Sends the head as one write and the body as a second, which saves copying the body. No header is
// added here, so a Content-Length has to be in header_lines already.
void write_http_response(linux_tcp_conn_t *conn, const http_res_t &response, const signal_t *interruptor) {
  std::string head = strprintf("HTTP/%s %u %s\r\n", response.version.c_str(), static_cast<unsigned>(response.code),
                               http_status_phrase(response.code));
  for (const auto &[name, value] : response.header_lines) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  conn->write(head.data(), head.size(), interruptor);
  conn->write(response.body.data(), response.body.size(), interruptor);
}
