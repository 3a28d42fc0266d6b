#pragma once
// Compressing a response body with gzip when the request's Accept-Encoding allows it and the body is large enough
// to be worth it.

#include "frontend/http/http_records.hpp"

// Whether an Accept-Encoding value lets the response be sent with gzip: the codings must all parse, and gzip (or
// "*" without gzip) must have a non-zero weight no smaller than identity's (and "*"'s, for gzip).
bool accept_encoding_allows_gzip(const std::string &accept_encoding);

// Replaces a body of at least 512 bytes by its gzip form when the request accepts gzip and the compressed form is
// no larger, updating Content-Length if present and adding Content-Encoding; otherwise leaves the response alone.
void maybe_gzip_response(const http_req_t &request, http_res_t *response);
