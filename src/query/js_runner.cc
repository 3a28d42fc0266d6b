// The JavaScript runner of an evaluation environment: its job attached once, then called.
#include "query/js_runner.hpp"

#include "base/errors.hpp"

namespace ql {

void js_runner_t::begin(js_job_source_t *pool, const signal_t *interruptor, const configured_limits_t &limits,
                        const std::string &holder) {
  guarantee(!connected());
  std::unique_ptr<js_job_t> job = pool->spawn_js_job(interruptor, limits, holder);
  guarantee(job != nullptr);
  job_data_ = std::move(job);
}

namespace {

// Runs one request on the job and lets the job go when it has lost its worker.
template <class fn_t>
js_result_t on_job(std::unique_ptr<js_job_t> *job, const fn_t &fn) {
  guarantee(*job != nullptr, "a JavaScript runner is called before it is connected");
  try {
    js_result_t result = fn(job->get());
    if (!(*job)->usable())
      job->reset();
    return result;
  } catch (...) {
    if (!(*job)->usable())
      job->reset();
    throw;
  }
}

}  // namespace

js_result_t js_runner_t::call(const std::string &source, const std::vector<datum_t> &args, const req_config_t &config) {
  return on_job(&job_data_, [&](js_job_t *job) { return job->call(source, args, config); });
}

js_result_t js_runner_t::eval(const std::string &source, const req_config_t &config) {
  return on_job(&job_data_, [&](js_job_t *job) { return job->eval(source, config); });
}

}  // namespace ql
