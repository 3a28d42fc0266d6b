#pragma once
// What a worker makes of an HTTP response: the final header block as an object of lower-cased field names (the
// Link header split into its links), and a body as a value by the JSON or the JSONP rules.

#include <string>

#include "extproc/http_request.hpp"

// The header object; throws curl_exc_t on a malformed block or an upgrade.
ql::datum_t parse_response_headers(const std::string &header_text);

// Sets the result's body, or on failure its error (and, unless lenient, its body to the text as a string); a body whose
// arrays and objects nest deeper than worker_datum_depth_limit is such a failure.
void parse_json_body(const std::string &text, const ql::configured_limits_t &limits, quql_version_t version,
                     bool lenient, http_request_result_t *result);
// The same for a JSON value inside a call of a named function, method or quoted index.
void parse_jsonp_body(const std::string &text, const ql::configured_limits_t &limits, quql_version_t version,
                      bool lenient, http_request_result_t *result);
