// Taking a worker for a job, giving it back, and giving it back early when the pool reclaims it.

#include "extproc/extproc_job.hpp"

#include "extproc/extproc_pool.hpp"
#include "runtime/coroutines.hpp"

extproc_job_t::extproc_job_t(extproc_pool_t *pool, extproc_routine_id_t routine, const signal_t *interruptor,
                             const std::string &holder, extproc_reclaim_t reclaim)
    : pool_(pool),
      worker_broken_(false),
      caller_interruptor_(interruptor),
      job_interruptor_(pool->shutdown_mirrors_[get_thread_id()].get(), interruptor, &reclaimed_),
      exchanges_(0),
      reclaimable_(false) {
  worker_lock_ = std::make_unique<worker_lock_t>(pool_->worker_set_.get(), &job_interruptor_, holder);
  extproc_worker_t *worker = worker_lock_->get();
  try {
    worker->acquired(&job_interruptor_);
    pool_->dispatch_count_.fetch_add(1);
    try {
      worker->run_job(routine);
    } catch (...) {
      pool_->dispatch_count_.fetch_sub(1);
      throw;
    }
    pool_->dispatch_count_.fetch_sub(1);
  } catch (...) {
    worker_broken_ = true;
    worker->released(true, caller_interruptor_);
    worker_lock_.reset();
    throw;
  }
  if (reclaim == extproc_reclaim_t::for_fairness) {
    reclaimable_ = true;
    pool_->worker_set_->allow_reclaim(worker, this);
  }
}

extproc_job_t::~extproc_job_t() {
  // A reclaim that comes while the worker is resynchronised finds nothing to do.
  reclaimable_ = false;
  if (worker_lock_ == nullptr)
    return;
  worker_lock_->get()->released(worker_broken_, caller_interruptor_);
  worker_lock_.reset();
}

read_stream_t *extproc_job_t::read_stream() {
  if (worker_lock_ == nullptr)
    return &lost_channel_;
  return worker_lock_->get()->stream();
}

write_stream_t *extproc_job_t::write_stream() {
  if (worker_lock_ == nullptr)
    return &lost_channel_;
  return worker_lock_->get()->stream();
}

void extproc_job_t::reclaim() {
  if (!reclaimable_)
    return;
  reclaimable_ = false;
  worker_broken_ = true;
  // An exchange under way is cut short; its owner then ends the job, which kills the worker.
  reclaimed_.pulse();
  if (exchanges_ == 0)
    give_worker_back();
}

void extproc_job_t::give_worker_back() {
  if (worker_lock_ == nullptr)
    return;
  // The lock leaves the job first: the job may end while the worker is killed.
  std::shared_ptr<worker_lock_t> lock(std::move(worker_lock_));
  coro_t::spawn_sometime([lock]() mutable {
    lock->get()->released(true, nullptr);
    lock.reset();
  });
}
