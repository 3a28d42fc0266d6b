#pragma once
// Writing a response: the status line, the header lines in the order of their lower-cased names, a blank line and
// the body as it is.

#include "core/concurrency/signal.hpp"
#include "frontend/http/http_records.hpp"
#include "io/network/tcp_conn.hpp"

// Throws tcp_conn_write_closed_exc_t when the connection's write half closes.
void write_http_response(linux_tcp_conn_t *conn, const http_res_t &response, const signal_t *interruptor);
