#pragma once
// An exclusive lock that coroutines of any thread may take, optionally recursive (the holding coroutine may take it
// again and must release it as often). Its state is guarded by a spin lock; waiters queue oldest first and a release
// hands the lock to the oldest one before waking it, wherever that coroutine lives. A coroutine taking a
// non-recursive lock it already holds ends the process.

#include <stdint.h>

#include <deque>

#include "base/os/spinlock.hpp"

class coro_t;

class cross_thread_mutex_t {
 public:
  // Holds the lock for its lifetime; empty when default-constructed or reset without a mutex.
  class acq_t {
   public:
    acq_t();
    explicit acq_t(cross_thread_mutex_t *lock);
    ~acq_t();
    acq_t(const acq_t &) = delete;
    acq_t &operator=(const acq_t &) = delete;

    // Unlocks the held mutex (if any); the second form then locks `lock`.
    void reset();
    void reset(cross_thread_mutex_t *lock);

   private:
    cross_thread_mutex_t *lock_;
  };

  explicit cross_thread_mutex_t(bool recursive);
  cross_thread_mutex_t(const cross_thread_mutex_t &) = delete;
  cross_thread_mutex_t &operator=(const cross_thread_mutex_t &) = delete;

 private:
  void co_lock();
  void unlock();

  spinlock_t spin_lock_;
  const bool is_recursive_;
  // 0 when free, else the recursion depth of the holder.
  int32_t locked_count_;
  coro_t *lock_holder_;
  std::deque<coro_t *> waiters_;
};
