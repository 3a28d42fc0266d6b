#pragma once
// Parsing one HTTP/1.x request from a connection: the request line, the header lines and a body framed by
// Content-Length, each within the server's size bounds.

#include <stddef.h>
#include <stdint.h>

#include "concurrency/signal.hpp"
#include "http/http_records.hpp"
#include "http/line_reader.hpp"

// The request line without its CR LF.
constexpr size_t HTTP_MAX_REQUEST_LINE_SIZE = 8192;
// Every header line with its CR LF, and the empty line that ends them.
constexpr size_t HTTP_MAX_HEADER_SECTION_SIZE = 65536;
// The largest query frame with its token: the biggest body the query endpoint can take.
constexpr int64_t HTTP_MAX_BODY_SIZE = 134217735;

// Fills *request and returns 0, or returns the status code of the answer for a request that cannot be served: 400
// for a malformed one, 414, 431 and 413 for one over a bound. Throws tcp_conn_read_closed_exc_t when the client
// closes, stays silent for too long or the interruptor is pulsed.
int32_t parse_http_request(tcp_line_reader_t *reader, http_req_t *request, const signal_t *interruptor);
