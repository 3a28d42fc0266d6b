// The blocking-thread pool.

#include "runtime/blocker_pool.hpp"

#include <sched.h>

#include "base/errors.hpp"
#include "runtime/crash_signals.hpp"

namespace {

thread_local bool in_blocker_pool = false;

#ifdef QM_SANITIZED
constexpr size_t blocker_thread_stack_size = 4 * 0x20000;
#else
constexpr size_t blocker_thread_stack_size = 0x20000;
#endif

}  // namespace

bool in_blocker_pool_thread() { return in_blocker_pool; }

blocker_pool_t::completions_t::completions_t(iocp_event_queue_t *queue) : queue_(queue), event_(queue, this) {}

blocker_pool_t::completions_t::~completions_t() {
  // A blocking thread that added a job handled meanwhile is about to post, or posting: the post must not come
  // after the withdrawal.
  while (posting_.load() != 0) sched_yield();
  queue_->withdraw(this);
}

void blocker_pool_t::completions_t::add(job_t *job) {
  {
    blocking_mutex_locker_t lock(&lock_);
    completed_.push_back(job);
    posting_.fetch_add(1);
  }
  // Posted outside the lock, so that the woken owner does not block on it at once. The owner may already have
  // taken this job with an earlier wake-up; it does not destroy these completions before the post is made.
  event_.post();
  posting_.fetch_sub(1);
}

void blocker_pool_t::completions_t::on_event(int) {
  std::vector<job_t *> completed;
  {
    blocking_mutex_locker_t lock(&lock_);
    completed.swap(completed_);
  }
  for (job_t *job : completed) job->done();
}

blocker_pool_t::blocker_pool_t(int nthreads, iocp_event_queue_t *queue)
    : threads_(nthreads), workers_(nthreads), shutting_down_(false), own_completions_(queue) {
  idle_workers_.reserve(nthreads);
  for (int i = 0; i < nthreads; ++i) {
    workers_[i].pool = this;
    pthread_attr_t attr;
    int res = pthread_attr_init(&attr);
    guarantee_xerr(res == 0, res, "pthread_attr_init failed.");
    res = pthread_attr_setstacksize(&attr, blocker_thread_stack_size);
    guarantee_xerr(res == 0, res, "pthread_attr_setstacksize failed.");
    res = pthread_create(&threads_[i], &attr, &blocker_pool_t::event_loop, &workers_[i]);
    guarantee_xerr(res == 0, res, "Could not create blocker-pool thread.");
    res = pthread_attr_destroy(&attr);
    guarantee_xerr(res == 0, res, "pthread_attr_destroy failed.");
  }
}

blocker_pool_t::~blocker_pool_t() {
  {
    blocking_mutex_locker_t lock(&outstanding_requests_lock_);
    shutting_down_ = true;
    for (worker_t *worker : idle_workers_) worker->wakeup.wake();
    idle_workers_.clear();
  }
  for (pthread_t thread : threads_) {
    int res = pthread_join(thread, nullptr);
    guarantee_xerr(res == 0, res, "Could not join blocker-pool thread.");
  }
  // With the threads gone, every completion post they made is in the owner's queue. Those not handled yet (their
  // jobs were completed by an earlier wake-up, or are dropped with the pool) are taken back with the pool's own
  // completions.
}

blocker_pool_t::job_t *blocker_pool_t::next_job(worker_t *worker) {
  while (outstanding_requests_.empty()) {
    if (shutting_down_) return nullptr;
    idle_workers_.push_back(worker);
    // Only whoever takes it off the stack wakes it, once.
    outstanding_requests_lock_.unlock();
    worker->wakeup.wait();
    outstanding_requests_lock_.lock();
  }
  // Jobs still queued at shutdown are never run.
  if (shutting_down_) return nullptr;
  job_t *job = outstanding_requests_.front();
  outstanding_requests_.pop_front();
  return job;
}

void *blocker_pool_t::event_loop(void *arg) {
  worker_t *worker = static_cast<worker_t *>(arg);
  blocker_pool_t *parent = worker->pool;
  install_alternate_signal_stack();
  in_blocker_pool = true;
  for (;;) {
    job_t *job;
    {
      blocking_mutex_locker_t lock(&parent->outstanding_requests_lock_);
      job = parent->next_job(worker);
    }
    if (job == nullptr) return nullptr;

    job->run();
    // The owner may take the job with an earlier wake-up and even begin to destroy the pool: destruction joins
    // this thread before its completions withdraw the posts left in the queue.
    job->completions_->add(job);
  }
}

void blocker_pool_t::do_job(job_t *job, completions_t *completions) {
  job->completions_ = completions != nullptr ? completions : &own_completions_;
  worker_t *woken = nullptr;
  {
    blocking_mutex_locker_t lock(&outstanding_requests_lock_);
    outstanding_requests_.push_back(job);
    if (!idle_workers_.empty()) {
      woken = idle_workers_.back();
      idle_workers_.pop_back();
    }
  }
  // Woken outside the lock, so that the woken thread does not block on it at once. Should it find the job taken
  // meanwhile by a thread that had just finished one, it goes back on the stack.
  if (woken != nullptr) woken->wakeup.wake();
}
