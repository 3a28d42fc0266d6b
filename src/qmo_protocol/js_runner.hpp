#pragma once
// What the query runtime needs of the worker processes that run JavaScript: a runner, attached to a worker job on
// first use, that evaluates a source text on datums within a time-out and answers with a datum, a handle of a
// JavaScript function, or the text of a JavaScript error. The worker-process subsystem implements the runner; a
// failure of the worker process itself is extproc_worker_exc_t.

#include <stdint.h>

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qmo_protocol/configured_limits.hpp"
#include "qmo_protocol/datum.hpp"

class extproc_pool_t;
class signal_t;

namespace ql {

class env_t;

// A function that lives in the worker.
typedef uint64_t js_id_t;

typedef std::variant<datum_t, js_id_t, std::string> js_result_t;

class extproc_worker_exc_t : public std::exception {
 public:
  explicit extproc_worker_exc_t(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class js_runner_t {
 public:
  struct req_config_t {
    uint64_t timeout_ms;
  };

  virtual ~js_runner_t() {}

  // Whether a worker job is attached.
  virtual bool connected() const = 0;
  // Attaches the runner to a job of a worker from the pool.
  virtual void begin(extproc_pool_t *pool, const signal_t *interruptor, const configured_limits_t &limits) = 0;
  // Runs the source on the arguments; a source that does not evaluate to a function fails with "Javascript query
  // `%s` returned a value when it should have returned a function.".
  virtual js_result_t call(const std::string &source, const std::vector<datum_t> &args,
                           const req_config_t &config) = 0;
};

// The environment's runner, connected to the context's worker pool on first use. Fails the query as taking the
// pool does when the environment has no context or the context no pool.
js_runner_t *connected_js_runner(env_t *env);

}  // namespace ql
