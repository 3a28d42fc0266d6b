#pragma once
// One outgoing HTTP request of a query on a worker process, with the query's error for a failed one; the checks of
// the values that HTTP options and page results give as URL parameters, form fields and texts; and the time limit.

#include <stdint.h>

#include <string>

#include "datum/datum.hpp"
#include "extproc/http_job.hpp"

namespace ql {

class env_t;

// Runs the request under the environment's interruptor. Failures of the worker, interruptions and other exceptions
// end in the result's error text, never in an exception.
void http_perform(env_t *env, http_requester_t *requester, const http_request_spec_t &spec,
                  http_request_result_t *result);

// "Error in HTTP <method> of `<url>`: <error>." with the header and body the result has.
std::string http_error_message(const http_request_spec_t &spec, const http_request_result_t &result);

// A `params` object: every value a NUMBER, STRING or NULL; throws a datum error otherwise.
void check_url_params(const datum_t &params);

// A form field's text: a NUMBER printed with "%.20g", a STRING as is, NULL as the empty string; throws a datum error
// naming `<object>.<field>` for any other value.
std::string http_form_value(const datum_t &value, const char *object, const std::string &field);

// A text that the request hands on as a C string (the URL, a header line, a user name or password), which a NUL
// byte would cut short; throws the datum error "<what> may not contain a NUL byte." for one that holds a NUL.
void check_http_text(const std::string &text, const char *what);

// The longest time limit of a query's HTTP request, 5 minutes: the request holds a worker of the pool that every
// query shares for that long.
constexpr uint64_t http_longest_time_limit_ms = 300000;

// The time limit of a `timeout` of that many seconds (not negative), in whole milliseconds, cut to the longest.
uint64_t http_time_limit_ms(double seconds);

}  // namespace ql
