// Running a query's HTTP request and wording its failure.

#include "query/http_perform.hpp"

#include <algorithm>
#include <exception>

#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "query/env.hpp"

namespace ql {

// Success is an empty error text, so every handler must set a non-empty one. Handlers are tried in
// order, so the specific ones have to stand before std::exception to keep their own wording.
void http_perform(env_t *env, http_requester_t *requester, const http_request_spec_t &spec,
                  http_request_result_t *result) {
  try {
    requester->run(spec, result, env->interruptor);
  } catch (const extproc_worker_exc_t &) {
    result->error = "crash in a worker process";
  } catch (const interrupted_exc_t &) {
    result->error = "interrupted";
  } catch (const std::exception &e) {
    result->error = std::string("encounted an exception - ") + e.what();
  } catch (...) {
    result->error = "encountered an unknown exception";
  }
}

std::string http_error_message(const http_request_spec_t &spec, const http_request_result_t &result) {
  std::string message = strprintf("Error in HTTP %s of `%s`: %s.", http_method_to_string(spec.method),
                                  spec.url.c_str(), result.error.c_str());
  // has() comes first because the datum may be unset, as when the request failed before any
  // response; unset and null parts are both left out of the message.
  if (result.header.has() && result.header.get_type() != datum_t::R_NULL) {
    message += "\nheader:\n";
    message += result.header.print(quql_version_t::LATEST);
  }
  if (result.body.has() && result.body.get_type() != datum_t::R_NULL) {
    message += "\nbody:\n";
    message += result.body.print(quql_version_t::LATEST);
  }
  return message;
}

namespace {

bool is_param_type(const datum_t &value) {
  const datum_t::type_t type = value.get_type();
  return type == datum_t::R_NUM || type == datum_t::R_STR || type == datum_t::R_NULL;
}

}  // namespace

// Stops at the first bad value and names it in the error. An empty object passes, while booleans,
// arrays and nested objects are refused.
void check_url_params(const datum_t &params) {
  rcheck_datum(params.get_type() == datum_t::R_OBJECT, base_exc_t::QUERY_LOGIC,
               "Expected `params` to be an OBJECT, but found %s:\n%s", params.get_type_name().c_str(),
               params.print(quql_version_t::LATEST).c_str());
  for (size_t i = 0; i < params.obj_size(); ++i) {
    const auto pair = params.get_pair(i);
    rcheck_datum(is_param_type(pair.second), base_exc_t::QUERY_LOGIC,
                 "Expected `params.%s` to be a NUMBER, STRING or NULL, but found %s:\n%s",
                 pair.first.to_std().c_str(), pair.second.get_type_name().c_str(),
                 pair.second.print(quql_version_t::LATEST).c_str());
  }
}

std::string http_form_value(const datum_t &value, const char *object, const std::string &field) {
  switch (value.get_type()) {
    case datum_t::R_NUM:
      // Twenty significant digits are more than a double needs to be read back exactly: 5 gives
      // "5", and 0.1 gives "0.10000000000000000555".
      return strprintf("%.20g", value.as_num());
    case datum_t::R_STR:
      return value.as_str().to_std();
    case datum_t::R_NULL:
      return "";
    default:
      rfail_datum(base_exc_t::QUERY_LOGIC, "Expected `%s.%s` to be a NUMBER, STRING or NULL, but found %s.", object,
                  field.c_str(), value.get_type_name().c_str());
  }
}

void check_http_text(const std::string &text, const char *what) {
  // Searches the string's full length, beyond where a C string function would stop. `what` opens
  // the message, so callers pass a phrase such as "A URL".
  rcheck_datum(text.find('\0') == std::string::npos, base_exc_t::QUERY_LOGIC, "%s may not contain a NUL byte.", what);
}

uint64_t http_time_limit_ms(double seconds) {
  // The cut is made while the value is still a double, since converting one too large for uint64_t
  // is undefined. 1.5 seconds gives 1500, 400 seconds gives 300000 instead of 400000, and a
  // fraction of a millisecond is dropped, so 0.0005 gives 0.
  return static_cast<uint64_t>(std::min(seconds * 1000, static_cast<double>(http_longest_time_limit_ms)));
}

}  // namespace ql
