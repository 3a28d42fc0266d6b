#pragma once
// What the query runtime needs of the worker processes that run JavaScript: the runner an evaluation environment
// holds, which is attached to a job on a worker of the server's pool the first time it is needed and then evaluates
// source texts on datums within a time-out, answering with a datum, a handle of a JavaScript function, or the text
// of a JavaScript error. The worker-process subsystem implements the pool and its jobs; a failure of the worker
// process itself is extproc_worker_exc_t.

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "extproc/js_result.hpp"

class extproc_pool_t;
class js_job_source_t;
class signal_t;

namespace ql {

using ::extproc_worker_exc_t;

struct js_req_config_t {
  uint64_t timeout_ms;
};

// The longest time limit of one exchange with a JavaScript worker: a query that asks for more (or a function that
// carries more) is held to it, so that no query keeps a worker busy beyond it.
constexpr uint64_t js_timeout_ceiling_ms = 300000;

// A JavaScript job on one worker process, for as long as the runner holding it lives.
class js_job_t {
 public:
  virtual ~js_job_t() {}
  // Runs the source on the arguments; a source that does not evaluate to a function fails with "Javascript query
  // `%s` returned a value when it should have returned a function.".
  virtual js_result_t call(const std::string &source, const std::vector<datum_t> &args,
                           const js_req_config_t &config) = 0;
  // The source's value: a datum, a function's id, or an error text.
  virtual js_result_t eval(const std::string &source, const js_req_config_t &config) = 0;
  // False once a failure or a time-out has dropped the job's worker; the runner then lets the job go.
  virtual bool usable() const { return true; }
};

class js_runner_t {
 public:
  typedef js_req_config_t req_config_t;

  // Not connected.
  js_runner_t() = default;
  js_runner_t(const js_runner_t &) = delete;
  js_runner_t &operator=(const js_runner_t &) = delete;

  // Whether a worker job is attached.
  bool connected() const { return job_data_ != nullptr; }
  // Attaches the runner, which must not be connected yet, to a new job on a worker of the pool for the holder (the
  // user the query runs as; empty for the server's own work); waiting for a worker stops when the interruptor is
  // pulsed. The job keeps a copy of the limits.
  void begin(js_job_source_t *pool, const signal_t *interruptor, const configured_limits_t &limits,
             const std::string &holder);
  // The job's answers; the runner must be connected. A job that has lost its worker is let go (also when the
  // call throws), so that the next use connects anew.
  js_result_t call(const std::string &source, const std::vector<datum_t> &args, const req_config_t &config);
  js_result_t eval(const std::string &source, const req_config_t &config);

 private:
  std::unique_ptr<js_job_t> job_data_;
};

}  // namespace ql

// Where the JavaScript jobs of queries come from: the server's worker processes.
class js_job_source_t {
 public:
  virtual ~js_job_source_t() {}
  // A job on one of the pool's workers for the holder, waiting for a free worker until the interruptor is pulsed
  // (which throws interrupted_exc_t). The pool shares its workers fairly between holders.
  virtual std::unique_ptr<ql::js_job_t> spawn_js_job(const signal_t *interruptor, const ql::configured_limits_t &limits,
                                                     const std::string &holder) = 0;
  // The pool whose workers run outgoing HTTP requests; null where there are no worker processes.
  virtual extproc_pool_t *http_pool() = 0;
};
