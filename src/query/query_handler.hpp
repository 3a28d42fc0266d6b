#pragma once
// What the driver-protocol front end hands every query it reads to: one call per query, on the connection's
// thread, inside the coroutine that serves the query; the response is filled in.

class query_params_t;
class signal_t;

namespace ql {
class response_t;
}  // namespace ql

class query_handler_t {
 public:
  virtual ~query_handler_t() {}
  // Throws interrupted_exc_t, leaving the response alone, when the interruptor fires.
  virtual void run_query(query_params_t *query_params, ql::response_t *response, const signal_t *interruptor) = 0;
};
