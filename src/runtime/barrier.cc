// The thread barrier over a POSIX mutex and condition variable.

#include "runtime/barrier.hpp"

#include "base/errors.hpp"

thread_barrier_t::thread_barrier_t(int num_workers) : num_workers_(num_workers), num_waiters_(0), cycle_(0) {
  guarantee(num_workers > 0);
  int res = pthread_mutex_init(&mutex_, nullptr);
  guarantee_xerr(res == 0, res, "could not initialize barrier mutex");
  res = pthread_cond_init(&cond_, nullptr);
  guarantee_xerr(res == 0, res, "could not initialize barrier condition variable");
}

thread_barrier_t::~thread_barrier_t() {
  // Destroying the barrier while a cycle is partly filled ends the process.
  guarantee(num_waiters_ == 0);
  int res = pthread_cond_destroy(&cond_);
  guarantee_xerr(res == 0, res, "could not destroy barrier condition variable");
  res = pthread_mutex_destroy(&mutex_);
  guarantee_xerr(res == 0, res, "could not destroy barrier mutex");
}

// The last thread to arrive completes the cycle and does not sleep. With three workers in cycle 0,
// the first two wait and the third sets cycle_ to 1 and wakes both.
void thread_barrier_t::wait() {
  int res = pthread_mutex_lock(&mutex_);
  guarantee_xerr(res == 0, res, "could not acquire barrier mutex");

  ++num_waiters_;
  if (num_waiters_ == num_workers_) {
    // Reset under the mutex, before the waiters have woken, so that a thread calling wait() again
    // at once counts towards the next cycle.
    num_waiters_ = 0;
    ++cycle_;
    res = pthread_cond_broadcast(&cond_);
    guarantee_xerr(res == 0, res, "barrier could not broadcast to condition variable");
  } else {
    const uint64_t joined_cycle = cycle_;
    while (cycle_ == joined_cycle) {
      // The mutex is released while the thread sleeps, which lets the others arrive, and is held
      // again when cycle_ is rechecked.
      res = pthread_cond_wait(&cond_, &mutex_);
      guarantee_xerr(res == 0, res, "barrier could not wait for condition variable");
    }
  }

  res = pthread_mutex_unlock(&mutex_);
  guarantee_xerr(res == 0, res, "barrier could not unlock mutex");
}
