// The coroutine mutex: taking it, waiting in line, and handing it over on release.

#include "core/concurrency/mutex.hpp"

#include "runtime/coroutines.hpp"

mutex_t::mutex_t() : locked_(false) {}

void co_lock_mutex(mutex_t *mutex) {
  if (!mutex->locked_) {
    mutex->locked_ = true;
    return;
  }
  mutex->waiters_.push_back(coro_t::self());
  // The releaser hands the mutex over before it wakes us; it stays locked throughout.
  coro_t::wait();
}

void unlock_mutex(mutex_t *mutex, bool eager) {
  if (mutex->waiters_.empty()) {
    mutex->locked_ = false;
    return;
  }
  coro_t *next = mutex->waiters_.front();
  mutex->waiters_.pop_front();
  if (eager) {
    next->notify_now();
  } else {
    next->notify_sometime();
  }
}

mutex_t::acq_t::acq_t() : lock_(nullptr), eager_(false) {}

mutex_t::acq_t::acq_t(mutex_t *lock, bool eager) : lock_(nullptr), eager_(false) { reset(lock, eager); }

mutex_t::acq_t::~acq_t() { reset(); }

void mutex_t::acq_t::reset() {
  if (lock_ != nullptr) {
    mutex_t *lock = lock_;
    lock_ = nullptr;
    unlock_mutex(lock, eager_);
  }
}

void mutex_t::acq_t::reset(mutex_t *lock, bool eager) {
  reset();
  co_lock_mutex(lock);
  lock_ = lock;
  eager_ = eager;
}
