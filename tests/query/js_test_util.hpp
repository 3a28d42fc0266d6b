#pragma once
// A worker pool for tests of JavaScript: its jobs answer with what the test gives them (or crash as a worker does),
// and it records how often it spawned a job, with which interruptor and limits, and what its jobs were asked.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/js_runner.hpp"

namespace test_support {

class scripted_js_pool_t : public js_job_source_t {
 public:
  explicit scripted_js_pool_t(ql::js_result_t answer = ql::datum_t::null(), bool crash = false)
      : answer_(std::move(answer)), crash_(crash) {}

  std::unique_ptr<ql::js_job_t> spawn_js_job(const signal_t *interruptor, const ql::configured_limits_t &limits,
                                             const std::string &holder) override {
    ++spawned;
    spawned_interruptor = interruptor;
    spawned_limits = limits;
    spawned_holder = holder;
    return std::make_unique<job_t>(this);
  }
  extproc_pool_t *http_pool() override { return nullptr; }

  int spawned = 0;
  const signal_t *spawned_interruptor = nullptr;
  ql::configured_limits_t spawned_limits;
  std::string spawned_holder;
  // "source timeout argument-count" of the last call.
  std::string asked;

 private:
  class job_t : public ql::js_job_t {
   public:
    explicit job_t(scripted_js_pool_t *pool) : pool_(pool) {}
    ql::js_result_t call(const std::string &source, const std::vector<ql::datum_t> &args,
                         const ql::js_req_config_t &config) override {
      pool_->asked = source + " " + std::to_string(config.timeout_ms) + " " + std::to_string(args.size());
      if (pool_->crash_) {
        throw ql::extproc_worker_exc_t("worker exited");
      }
      return pool_->answer_;
    }
    ql::js_result_t eval(const std::string &source, const ql::js_req_config_t &config) override {
      return call(source, {}, config);
    }

   private:
    scripted_js_pool_t *pool_;
  };

  ql::js_result_t answer_;
  bool crash_;
};

// A runner connected to a new job of the pool.
inline std::unique_ptr<ql::js_runner_t> connected_runner(scripted_js_pool_t *pool) {
  auto runner = std::make_unique<ql::js_runner_t>();
  runner->begin(pool, nullptr, ql::configured_limits_t(), "");
  return runner;
}

}  // namespace test_support
