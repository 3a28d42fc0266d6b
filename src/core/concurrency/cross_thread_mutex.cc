// The cross-thread lock: every change of its state happens under the spin lock, which is let go before a waiter
// suspends. Ownership moves to the waiter before it is woken, so it never tests again.

#include "core/concurrency/cross_thread_mutex.hpp"

#include "base/errors.hpp"
#include "runtime/coroutines.hpp"

cross_thread_mutex_t::cross_thread_mutex_t(bool recursive)
    : is_recursive_(recursive), locked_count_(0), lock_holder_(nullptr) {}

void cross_thread_mutex_t::co_lock() {
  coro_t *self = coro_t::self();
  {
    spinlock_acq_t acq(&spin_lock_);
    if (locked_count_ > 0 && lock_holder_ != self) {
      waiters_.push_back(self);
    } else {
      const int32_t locked_count = locked_count_;
      const bool is_recursive = is_recursive_;
      guarantee(locked_count == 0 || is_recursive,
                "Deadlock detected. A coroutine tried to acquire a mutex which it is already holding.");
      ++locked_count_;
      lock_holder_ = self;
      return;
    }
  }
  // The message that wakes us is delivered by this thread's own loop, so it cannot arrive before we wait.
  coro_t::wait();
}

void cross_thread_mutex_t::unlock() {
  spinlock_acq_t acq(&spin_lock_);
  --locked_count_;
  if (locked_count_ == 0 && !waiters_.empty()) {
    coro_t *next = waiters_.front();
    waiters_.pop_front();
    ++locked_count_;
    lock_holder_ = next;
    next->notify_sometime();
  }
}

cross_thread_mutex_t::acq_t::acq_t() : lock_(nullptr) {}

cross_thread_mutex_t::acq_t::acq_t(cross_thread_mutex_t *lock) : lock_(nullptr) { reset(lock); }

cross_thread_mutex_t::acq_t::~acq_t() { reset(); }

void cross_thread_mutex_t::acq_t::reset() {
  if (lock_ != nullptr) {
    cross_thread_mutex_t *lock = lock_;
    lock_ = nullptr;
    lock->unlock();
  }
}

void cross_thread_mutex_t::acq_t::reset(cross_thread_mutex_t *lock) {
  reset();
  lock->co_lock();
  lock_ = lock;
}
