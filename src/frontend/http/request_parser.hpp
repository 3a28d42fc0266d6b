#pragma once
// Parsing the head of one HTTP/1.x request from a connection: the request line, the header lines and the length of
// a body framed by Content-Length, each within the server's size bounds. The body itself is read later, once the
// application has seen the head.

#include <stddef.h>
#include <stdint.h>

#include "core/concurrency/signal.hpp"
#include "frontend/http/http_records.hpp"
#include "frontend/http/line_reader.hpp"

// The request line without its CR LF.
constexpr size_t HTTP_MAX_REQUEST_LINE_SIZE = 8192;
// Every header line with its CR LF, and the empty line that ends them.
constexpr size_t HTTP_MAX_HEADER_SECTION_SIZE = 65536;
// The largest query frame with its token: the biggest body the query endpoint can take.
constexpr int64_t HTTP_MAX_BODY_SIZE = 134217735;

// Fills *request but for its body, sets *body_size to the length the head announces and returns 0, or returns the
// status code of the answer for a request that cannot be served: 400 for a malformed one, 414, 431 and 413 for one
// over a bound. Throws tcp_conn_read_closed_exc_t when the client closes or the closer is pulsed.
int32_t parse_http_request_head(tcp_line_reader_t *reader, http_req_t *request, int64_t *body_size,
                                const signal_t *closer);
