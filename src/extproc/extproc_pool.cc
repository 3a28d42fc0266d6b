// The worker pool's set, shutdown and retirement of idle workers.

#include "extproc/extproc_pool.hpp"

#include "core/concurrency/wait_any.hpp"
#include "extproc/extproc_spawner.hpp"
#include "runtime/thread_pool.hpp"

extproc_pool_t::extproc_pool_t(int worker_count, int64_t resync_timeout_ms) : dispatch_count_(0), last_sample_(0) {
  extproc_spawner_t *spawner = extproc_spawner_t::get_instance();
  guarantee(spawner != nullptr, "no worker spawner is registered");
  for (int i = 0; i < get_thread_count(); ++i)
    shutdown_mirrors_.push_back(std::make_unique<cross_thread_signal_t>(&shutdown_signal_, static_cast<threadnum_t>(i)));
  worker_set_ = std::make_unique<cross_thread_semaphore_t<extproc_worker_t>>(worker_count, spawner,
                                                                             resync_timeout_ms);
  retirement_pump_ =
      std::make_unique<pump_coro_t>([this](const signal_t *interruptor) { retire_idle_workers(interruptor); }, 1);
  retirement_timer_ = std::make_unique<repeating_timer_t>(retirement_period_ms, this);
}

extproc_pool_t::~extproc_pool_t() {
  shutdown_signal_.pulse();
  retirement_pump_.reset();
  worker_set_.reset();
  retirement_timer_.reset();
  shutdown_mirrors_.clear();
}

void extproc_pool_t::on_ring() {
  // The destruction lets the pump go before the worker set, which waits for the jobs holding workers while the
  // timer still rings: a ring after the shutdown signal has no pump to notify.
  if (shutdown_signal_.is_pulsed())
    return;
  retirement_pump_->notify();
}

void extproc_pool_t::retire_idle_workers(const signal_t *interruptor) {
  const int32_t previous = last_sample_;
  const int32_t current = dispatch_count_.load();
  last_sample_ = current;
  const int32_t n = workers_to_retire(previous, current);
  wait_any_t stop(interruptor, shutdown_mirrors_[get_thread_id()].get());
  try {
    for (int32_t i = 0; i < n; ++i) {
      cross_thread_semaphore_t<extproc_worker_t>::lock_t worker(worker_set_.get(), &stop);
      if (worker.get()->is_running())
        worker.get()->kill_process();
    }
  } catch (const interrupted_exc_t &) {
    // Shutting down: the remaining workers are told to exit instead.
  }
}
