// The JavaScript runner of an evaluation environment: its job attached once, then called.
#include "qmo_protocol/js_runner.hpp"

#include "errors.hpp"

namespace ql {

void js_runner_t::begin(extproc_pool_t *pool, const signal_t *interruptor, const configured_limits_t &limits) {
  guarantee(!connected());
  std::unique_ptr<js_job_t> job = pool->spawn_js_job(interruptor, limits);
  guarantee(job != nullptr);
  job_data_ = std::move(job);
}

js_result_t js_runner_t::call(const std::string &source, const std::vector<datum_t> &args, const req_config_t &config) {
  guarantee(connected(), "a JavaScript runner is called before it is connected");
  return job_data_->call(source, args, config);
}

}  // namespace ql
