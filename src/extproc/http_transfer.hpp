#pragma once
// One outgoing HTTP request carried out in a worker process with libcurl: the transfer configured from the options,
// performed with retries, and its response turned into the result's values.

#include <stddef.h>

#include "extproc/http_request.hpp"

// The most body or header bytes one transfer keeps; a transfer that receives more fails.
constexpr size_t http_max_received_bytes = 64 * 1024 * 1024;

// Transfer failures end in the result's error; throws curl_exc_t (or a query error of the JSON conversion) for
// set-up and parse failures, leaving the result as it was then.
void perform_http_request(const http_request_spec_t &spec, http_request_result_t *result);

// The URL with the parameters appended as a query: keys in order, keys and values escaped, joined to the URL by "&"
// when it has a query already, else by "?" ("/?" when it has no slash at all). Throws curl_exc_t for a parameter
// value that is not a number, string or null.
std::string http_request_url(const std::string &url, const ql::datum_t &params);
