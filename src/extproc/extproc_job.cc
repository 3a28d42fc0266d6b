// Taking a worker for a job and giving it back.

#include "extproc/extproc_job.hpp"

#include "extproc/extproc_pool.hpp"

extproc_job_t::extproc_job_t(extproc_pool_t *pool, extproc_routine_id_t routine, const signal_t *interruptor)
    : pool_(pool),
      worker_broken_(false),
      caller_interruptor_(interruptor),
      job_interruptor_(pool->shutdown_mirrors_[get_thread_id()].get(), interruptor) {
  worker_lock_.emplace(pool_->worker_set_.get(), &job_interruptor_);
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
}

extproc_job_t::~extproc_job_t() {
  worker_lock_->get()->released(worker_broken_, caller_interruptor_);
  worker_lock_.reset();
}

read_stream_t *extproc_job_t::read_stream() { return worker_lock_->get()->stream(); }

write_stream_t *extproc_job_t::write_stream() { return worker_lock_->get()->stream(); }
