#pragma once
// One job on one worker process: it takes a worker from the pool (waiting in turn), starts its process when needed,
// sends the job's routine, gives the job's protocol the channel, and at its end gives the worker back, resynchronised
// or killed.

#include <optional>

#include "concurrency/wait_any.hpp"
#include "extproc/cross_thread_semaphore.hpp"
#include "extproc/extproc_routine.hpp"
#include "extproc/extproc_worker.hpp"
#include "threading.hpp"

class extproc_pool_t;
class read_stream_t;
class signal_t;
class write_stream_t;

class extproc_job_t : public home_thread_mixin_t {
 public:
  // Waits for a worker and sends the routine. Throws interrupted_exc_t when the caller's interruptor (may be null)
  // or the pool's shutdown cuts that short, extproc_worker_exc_t when the routine cannot be sent; the worker is then
  // killed and back in the pool.
  extproc_job_t(extproc_pool_t *pool, extproc_routine_id_t routine, const signal_t *interruptor);
  ~extproc_job_t();
  extproc_job_t(const extproc_job_t &) = delete;
  extproc_job_t &operator=(const extproc_job_t &) = delete;

  // The channel to the worker; waits are cut short by the caller's interruptor and the pool's shutdown.
  read_stream_t *read_stream();
  write_stream_t *write_stream();

  // The exchange went wrong: the end of the job kills the worker instead of resynchronising it.
  void set_worker_broken() { worker_broken_ = true; }

  // The worker's process id (for the log and tests).
  pid_t worker_pid() const { return worker_lock_->get()->pid(); }

 private:
  extproc_pool_t *pool_;
  bool worker_broken_;
  const signal_t *caller_interruptor_;
  wait_any_t job_interruptor_;
  std::optional<cross_thread_semaphore_t<extproc_worker_t>::lock_t> worker_lock_;
};
