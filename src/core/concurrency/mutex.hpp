#pragma once
// The coroutine mutex of one thread. Waiters queue oldest first and a release hands the mutex straight to the oldest
// one, so a newcomer never overtakes a waiter. The releaser chooses whether the next holder runs at once (eager) or
// is resumed later by the event loop.

#include <deque>

class coro_t;

class mutex_t {
 public:
  // Holds the mutex for its lifetime; empty when default-constructed or reset without a mutex.
  class acq_t {
   public:
    acq_t();
    // Takes the mutex, waiting in line when it is held. `eager` is applied when this acquisition releases it.
    acq_t(mutex_t *lock, bool eager);
    ~acq_t();
    acq_t(const acq_t &) = delete;
    acq_t &operator=(const acq_t &) = delete;

    // Releases the held mutex (if any); the second form then takes `lock`.
    void reset();
    void reset(mutex_t *lock, bool eager);

   private:
    mutex_t *lock_;
    bool eager_;
  };

  mutex_t();
  mutex_t(const mutex_t &) = delete;
  mutex_t &operator=(const mutex_t &) = delete;

  bool is_locked() const { return locked_; }

 private:
  friend void co_lock_mutex(mutex_t *mutex);
  friend void unlock_mutex(mutex_t *mutex, bool eager);

  bool locked_;
  std::deque<coro_t *> waiters_;
};

// Takes the mutex without an acquirer object, waiting in line when it is held.
void co_lock_mutex(mutex_t *mutex);
// Gives it back: to the oldest waiter when there is one (eager: switched to before this returns), else free.
void unlock_mutex(mutex_t *mutex, bool eager);
