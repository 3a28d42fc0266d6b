// The runner's job on a worker: cache, time limits and the dropping of a worker that failed.

#include "query/worker_js_job.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/time.hpp"
#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"

namespace ql {

worker_js_job_t::job_data_t::job_data_t(extproc_pool_t *pool, const signal_t *interruptor,
                                        const configured_limits_t &limits, const std::string &holder)
    : combined_interruptor(interruptor, &js_timeout), js_job(pool, &combined_interruptor, limits, holder) {}

// The time limit of one exchange: armed at the start, cancelled at the end unless it fired.
class worker_js_job_t::sentry_t {
 public:
  sentry_t(job_data_t *data, uint64_t timeout_ms) : data_(data) {
    if (data_->js_timeout.is_pulsed())
      throw interrupted_exc_t();
    data_->js_timeout.start(static_cast<int64_t>(timeout_ms));
  }
  ~sentry_t() { end(); }
  sentry_t(const sentry_t &) = delete;
  sentry_t &operator=(const sentry_t &) = delete;

  void end() {
    if (data_ == nullptr)
      return;
    if (!data_->js_timeout.is_pulsed())
      data_->js_timeout.cancel();
    data_ = nullptr;
  }

 private:
  job_data_t *data_;
};

worker_js_job_t::worker_js_job_t(extproc_pool_t *pool, const signal_t *interruptor, const configured_limits_t &limits,
                                 const std::string &holder)
    : pool_(pool),
      interruptor_(interruptor),
      limits_(limits),
      holder_(holder),
      job_data_(std::make_unique<job_data_t>(pool, interruptor, limits, holder)) {}

worker_js_job_t::~worker_js_job_t() {
  if (job_data_ == nullptr || job_data_->js_job.reclaimed())
    return;
  try {
    for (const auto &entry : job_data_->id_cache)
      job_data_->js_job.release(entry.second.id);
    job_data_->js_job.exit();
  } catch (...) {
    // The job's end finds the worker out of step and kills it.
  }
  job_data_.reset();
}

void worker_js_job_t::drop_job() {
  job_data_->js_job.set_worker_broken();
  job_data_.reset();
}

void worker_js_job_t::renew_if_reclaimed() {
  if (!job_data_->js_job.reclaimed())
    return;
  // The worker went back with the reclaim; the functions it kept went with it.
  job_data_.reset();
  job_data_ = std::make_unique<job_data_t>(pool_, interruptor_, limits_, holder_);
}

template <class fn_t>
std::optional<js_result_t> worker_js_job_t::exchange(const std::string &source, uint64_t requested_timeout_ms,
                                                     const fn_t &fn) {
  const uint64_t timeout_ms = std::min(requested_timeout_ms, js_timeout_ceiling_ms);
  std::optional<sentry_t> sentry;
  try {
    sentry.emplace(job_data_.get(), timeout_ms);
  } catch (const interrupted_exc_t &) {
    // The limit of an earlier exchange fired just as that exchange ended: it would cut every later one short.
    drop_job();
    throw;
  }
  try {
    js_result_t result = fn(&job_data_->js_job);
    if (const js_id_t *id = std::get_if<js_id_t>(&result))
      cache_id(*id, source);
    return result;
  } catch (const interrupted_exc_t &) {
    const bool timed_out = job_data_->js_timeout.is_pulsed();
    sentry->end();
    if (job_data_->js_job.reclaimed() && !timed_out && (interruptor_ == nullptr || !interruptor_->is_pulsed()))
      return std::nullopt;
    drop_job();
    if (!timed_out)
      throw;
    return strprintf("JavaScript query `%s` timed out after %llu.%03llu seconds.", source.c_str(),
                     static_cast<unsigned long long>(timeout_ms / 1000),
                     static_cast<unsigned long long>(timeout_ms % 1000));
  } catch (const extproc_worker_exc_t &) {
    // The channel of a worker that was taken back fails.
    sentry->end();
    if (job_data_ != nullptr && job_data_->js_job.reclaimed())
      return std::nullopt;
    if (job_data_ != nullptr)
      drop_job();
    throw;
  } catch (...) {
    sentry->end();
    if (job_data_ != nullptr)
      drop_job();
    throw;
  }
}

js_result_t worker_js_job_t::eval(const std::string &source, const js_req_config_t &config) {
  guarantee(job_data_ != nullptr, "job_data.has()");
  for (;;) {
    renew_if_reclaimed();
    auto it = job_data_->id_cache.find(source);
    if (it != job_data_->id_cache.end())
      return it->second.id;
    std::optional<js_result_t> result =
        exchange(source, config.timeout_ms, [&](::js_job_t *job) { return job->eval(source); });
    if (result.has_value())
      return std::move(*result);
  }
}

js_result_t worker_js_job_t::call(const std::string &source, const std::vector<datum_t> &args,
                                  const js_req_config_t &config) {
  for (;;) {
    const js_result_t r = eval(source, config);
    if (std::holds_alternative<datum_t>(r))
      return strprintf("Javascript query `%s` returned a value when it should have returned a function.",
                       source.c_str());
    if (std::holds_alternative<std::string>(r))
      return r;
    const js_id_t id = std::get<js_id_t>(r);
    std::optional<js_result_t> result = exchange(source, config.timeout_ms, [&](::js_job_t *job) {
      js_result_t answer = job->call(id, args);
      // A call never hands out a function; a worker that says otherwise is out of step.
      if (std::holds_alternative<js_id_t>(answer))
        throw extproc_worker_exc_t("failed to deserialize call result from worker (archive_result_t::RANGE_ERROR)");
      return answer;
    });
    // Without an answer the worker was taken back: the function is evaluated again on the next one.
    if (result.has_value())
      return std::move(*result);
  }
}

void worker_js_job_t::cache_id(js_id_t id, const std::string &source) {
  guarantee(id != js_invalid_id, "id != INVALID_ID");
  trim_cache();
  const bool inserted = job_data_->id_cache.emplace(source, func_info_t{id, current_microtime()}).second;
  guarantee(inserted, "js_runner_t cached two functions with the same source");
}

void worker_js_job_t::trim_cache() {
  auto &cache = job_data_->id_cache;
  if (cache.size() < cache_capacity)
    return;
  auto oldest = cache.begin();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->second.timestamp < oldest->second.timestamp)
      oldest = it;
  }
  job_data_->js_job.release(oldest->second.id);
  cache.erase(oldest);
}

}  // namespace ql
