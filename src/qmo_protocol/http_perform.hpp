#pragma once
// One outgoing HTTP request of a query on a worker process, with the query's error for a failed one; and the
// checks of the values that HTTP options and page results give as URL parameters and form fields.

#include <string>

#include "extproc/http_job.hpp"
#include "qmo_protocol/datum.hpp"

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

}  // namespace ql
