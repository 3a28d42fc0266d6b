#pragma once
// The server's worker processes: one handle per event-loop thread, shared by every thread through a semaphore, and
// a timer that now and then kills an idle worker when fewer jobs are being started than before.

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/timing.hpp"
#include "extproc/cross_thread_semaphore.hpp"
#include "extproc/extproc_worker.hpp"
#include "runtime/threading.hpp"

class extproc_spawner_t;

class extproc_pool_t : public repeating_timer_callback_t, public home_thread_mixin_t {
 public:
  // worker_count handles, no process started yet, with the registered spawner. The resynchronisation's limit is
  // longer only in tests.
  explicit extproc_pool_t(int worker_count,
                          int64_t resync_timeout_ms = extproc_worker_t::default_resync_timeout_ms);
  // Interrupts every job that waits for a worker or talks to one, waits until every worker is back and tells each
  // to exit.
  ~extproc_pool_t() override;
  extproc_pool_t(const extproc_pool_t &) = delete;
  extproc_pool_t &operator=(const extproc_pool_t &) = delete;

  void on_ring() override;

  // One retirement step: compares the count of jobs being started with the previous sample and kills up to half the
  // fall in idle processes. The timer runs it every retirement_period_ms.
  void retire_idle_workers(const signal_t *interruptor);

  // How many idle processes one step retires when the count went from previous to current: half the fall,
  // rounded toward zero.
  static int32_t workers_to_retire(int32_t previous, int32_t current) {
    const int32_t n = (previous - current) / 2;
    return n > 0 ? n : 0;
  }

  static constexpr int64_t retirement_period_ms = 2000;

 private:
  friend class extproc_job_t;

  cond_t shutdown_signal_;
  // The shutdown signal as seen on each thread.
  std::vector<std::unique_ptr<cross_thread_signal_t>> shutdown_mirrors_;
  // Jobs sending their routine at this moment.
  std::atomic<int32_t> dispatch_count_;
  int32_t last_sample_;
  std::unique_ptr<repeating_timer_t> retirement_timer_;
  std::unique_ptr<cross_thread_semaphore_t<extproc_worker_t>> worker_set_;
  std::unique_ptr<pump_coro_t> retirement_pump_;
};
