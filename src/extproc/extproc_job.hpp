#pragma once
// One job on one worker process: it takes a worker from the pool (waiting in turn, the pool's workers shared fairly
// between the jobs' holders), starts its process when needed, sends the job's routine, gives the job's protocol the
// channel, and at its end gives the worker back, resynchronised or killed. A reclaimable job lets the pool take its
// worker back early for a holder that is owed one: the job's exchange is then cut short and the worker killed.

#include <memory>
#include <string>

#include "base/archive/archive.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/wait_any.hpp"
#include "extproc/cross_thread_semaphore.hpp"
#include "extproc/extproc_routine.hpp"
#include "extproc/extproc_worker.hpp"
#include "runtime/threading.hpp"

class extproc_pool_t;
class signal_t;

// Whether the pool may take a job's worker back for another holder.
enum class extproc_reclaim_t { never, for_fairness };

class extproc_job_t : public home_thread_mixin_t, private reclaimable_t {
 public:
  // Waits for a worker for the holder (the user it works for; empty for the server's own work) and sends the
  // routine. Throws interrupted_exc_t when the caller's interruptor (may be null) or the pool's shutdown cuts that
  // short, extproc_worker_exc_t when the routine cannot be sent; the worker is then killed and back in the pool.
  extproc_job_t(extproc_pool_t *pool, extproc_routine_id_t routine, const signal_t *interruptor,
                const std::string &holder = std::string(), extproc_reclaim_t reclaim = extproc_reclaim_t::never);
  ~extproc_job_t();
  extproc_job_t(const extproc_job_t &) = delete;
  extproc_job_t &operator=(const extproc_job_t &) = delete;

  // The channel to the worker; waits are cut short by the caller's interruptor, the pool's shutdown and a reclaim.
  // Once the worker was taken back, reads and writes fail.
  read_stream_t *read_stream();
  write_stream_t *write_stream();

  // Marks one exchange on the channel: a reclaim while it lasts interrupts it and the worker goes back as it ends;
  // one outside any exchange gives the worker back at once.
  class exchange_t {
   public:
    explicit exchange_t(extproc_job_t *job) : job_(job) { ++job_->exchanges_; }
    ~exchange_t() {
      if (--job_->exchanges_ == 0 && job_->reclaimed())
        job_->give_worker_back();
    }
    exchange_t(const exchange_t &) = delete;
    exchange_t &operator=(const exchange_t &) = delete;

   private:
    extproc_job_t *job_;
  };

  // The exchange went wrong: the end of the job kills the worker instead of resynchronising it.
  void set_worker_broken() { worker_broken_ = true; }
  // Whether the pool took or is taking the worker back; the job's exchanges then fail.
  bool reclaimed() const { return reclaimed_.is_pulsed(); }

  // The worker's process id (for the log and tests); 0 once the worker was taken back.
  pid_t worker_pid() const { return worker_lock_ != nullptr ? worker_lock_->get()->pid() : 0; }

 private:
  typedef cross_thread_semaphore_t<extproc_worker_t>::lock_t worker_lock_t;

  // The channel of a job whose worker was taken back: every read and write fails.
  class lost_channel_t : public read_stream_t, public write_stream_t {
   public:
    int64_t read(void *, int64_t) override { return -1; }
    int64_t write(const void *, int64_t) override { return -1; }
  };

  void reclaim() override;
  // Outside any exchange: the job lets its worker go at once, and a coroutine of its own kills it and gives it back.
  void give_worker_back();

  extproc_pool_t *pool_;
  bool worker_broken_;
  const signal_t *caller_interruptor_;
  cond_t reclaimed_;
  wait_any_t job_interruptor_;
  int exchanges_;
  bool reclaimable_;
  std::unique_ptr<worker_lock_t> worker_lock_;
  lost_channel_t lost_channel_;
};
