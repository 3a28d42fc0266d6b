#pragma once
// JavaScript of a query on the server's worker processes: one worker held for the whole query, the ids of the
// functions it compiled cached by their source (at most 100, the oldest let go first), and a time limit on every
// exchange, at most js_timeout_ceiling_ms. A time-out, a failure or an interruption drops the worker (it is killed);
// a time-out answers with an error text, the others throw. When the pool takes the worker back for another user's
// query, the job waits for a worker again, its turn shared fairly, and runs the eval or call anew there.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "extproc/js_job.hpp"
#include "query/js_runner.hpp"

class extproc_pool_t;

namespace ql {

class worker_js_job_t : public js_job_t {
 public:
  // Takes a worker for the holder (waiting until the interruptor, may be null) and starts the JavaScript routine on
  // it.
  worker_js_job_t(extproc_pool_t *pool, const signal_t *interruptor, const configured_limits_t &limits,
                  const std::string &holder = std::string());
  // Releases the cached functions and ends the worker's routine, ignoring failures.
  ~worker_js_job_t() override;

  js_result_t eval(const std::string &source, const js_req_config_t &config) override;
  js_result_t call(const std::string &source, const std::vector<datum_t> &args,
                   const js_req_config_t &config) override;
  bool usable() const override { return job_data_ != nullptr; }

  static constexpr size_t cache_capacity = 100;

 private:
  struct func_info_t {
    js_id_t id;
    uint64_t timestamp;
  };
  struct job_data_t {
    job_data_t(extproc_pool_t *pool, const signal_t *interruptor, const configured_limits_t &limits,
               const std::string &holder);
    std::map<std::string, func_info_t> id_cache;
    signal_timer_t js_timeout;
    wait_any_t combined_interruptor;
    ::js_job_t js_job;
  };
  class sentry_t;

  // One exchange under the time limit; a time-out drops the job and answers with the time-out text. Nothing when
  // the pool took the worker back meanwhile: the job has a new worker then.
  template <class fn_t>
  std::optional<js_result_t> exchange(const std::string &source, uint64_t timeout_ms, const fn_t &fn);
  // A job whose worker the pool took back gives way to a new one (waiting for a worker).
  void renew_if_reclaimed();
  void cache_id(js_id_t id, const std::string &source);
  void trim_cache();
  // Kills the worker as the job ends.
  void drop_job();

  extproc_pool_t *const pool_;
  const signal_t *const interruptor_;
  const configured_limits_t limits_;
  const std::string holder_;
  std::unique_ptr<job_data_t> job_data_;
};

// The query context's source of JavaScript jobs and HTTP requests: the server's worker pool.
class worker_js_source_t : public js_job_source_t {
 public:
  explicit worker_js_source_t(extproc_pool_t *pool) : pool_(pool) {}
  std::unique_ptr<js_job_t> spawn_js_job(const signal_t *interruptor, const configured_limits_t &limits,
                                         const std::string &holder) override {
    return std::make_unique<worker_js_job_t>(pool_, interruptor, limits, holder);
  }
  extproc_pool_t *http_pool() override { return pool_; }

 private:
  extproc_pool_t *pool_;
};

}  // namespace ql
