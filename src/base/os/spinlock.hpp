#pragma once
// A busy-waiting lock for the short sections where threads hand work to each other; safe to take on any thread,
// blocking threads included. spinlock_acq_t holds it for the lifetime of a scope.

#include <pthread.h>

class spinlock_t {
 public:
  spinlock_t();
  ~spinlock_t();

  spinlock_t(const spinlock_t &) = delete;
  spinlock_t &operator=(const spinlock_t &) = delete;

  void lock();
  void unlock();

 private:
  pthread_spinlock_t lock_;
};

class spinlock_acq_t {
 public:
  explicit spinlock_acq_t(spinlock_t *lock);
  ~spinlock_acq_t();

  spinlock_acq_t(const spinlock_acq_t &) = delete;
  spinlock_acq_t &operator=(const spinlock_acq_t &) = delete;

 private:
  spinlock_t *lock_;
};
