#pragma once
// Callback-based counting semaphores: the co_semaphore_t interface, static_semaphore_t (fixed or unlimited capacity)
// and adjustable_semaphore_t (a capacity that can drop below what is in use, with a trickle credit that keeps work
// moving meanwhile). Unlike new_semaphore_t, a request that fits is granted at once even when others wait.
// A capacity of -1 means unlimited.

#include <stdint.h>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/signal.hpp"

class semaphore_available_callback_t {
 public:
  virtual ~semaphore_available_callback_t() {}
  // Called once, when the requested count has been granted.
  virtual void on_semaphore_available() = 0;
};

class co_semaphore_t {
 public:
  virtual ~co_semaphore_t() {}
  // Takes count now or queues the request; the callback is told when it is granted.
  virtual void lock(semaphore_available_callback_t *callback, int64_t count) = 0;
  // Takes count, the calling coroutine waiting until it is granted.
  virtual void co_lock(int64_t count) = 0;
  // The same; throws interrupted_exc_t when the interruptor fires first, and then holds nothing.
  virtual void co_lock_interruptible(const signal_t *interruptor, int64_t count) = 0;
  virtual void unlock(int64_t count) = 0;
  // Takes count at once, never waiting.
  virtual void lock_now(int64_t count) = 0;
  // Adds count to what is in use without any test.
  virtual void force_lock(int64_t count) = 0;
};

// A queued request.
struct semaphore_lock_request_t : public intrusive_list_node_t<semaphore_lock_request_t> {
  semaphore_lock_request_t(semaphore_available_callback_t *cb, int64_t n) : callback(cb), count(n) {}
  semaphore_available_callback_t *callback;
  int64_t count;
};

class static_semaphore_t : public co_semaphore_t {
 public:
  explicit static_semaphore_t(int64_t capacity) : capacity_(capacity), current_(0) {}
  // Nobody may be waiting.
  ~static_semaphore_t() override = default;
  static_semaphore_t(const static_semaphore_t &) = delete;
  static_semaphore_t &operator=(const static_semaphore_t &) = delete;

  void lock(semaphore_available_callback_t *callback, int64_t count) override;
  void co_lock(int64_t count) override;
  void co_lock_interruptible(const signal_t *interruptor, int64_t count) override;
  void unlock(int64_t count) override;
  void lock_now(int64_t count) override { current_ += count; }
  void force_lock(int64_t count) override { current_ += count; }

 private:
  int64_t capacity_;
  int64_t current_;
  intrusive_list_t<semaphore_lock_request_t> waiters_;
};

class adjustable_semaphore_t : public co_semaphore_t {
 public:
  adjustable_semaphore_t(int64_t capacity, double trickle_fraction)
      : capacity_(capacity), current_(0), trickle_fraction_(trickle_fraction), trickle_points_(0) {}
  // Nobody may be waiting.
  ~adjustable_semaphore_t() override = default;
  adjustable_semaphore_t(const adjustable_semaphore_t &) = delete;
  adjustable_semaphore_t &operator=(const adjustable_semaphore_t &) = delete;

  void lock(semaphore_available_callback_t *callback, int64_t count) override;
  void co_lock(int64_t count) override;
  void co_lock_interruptible(const signal_t *interruptor, int64_t count) override;
  // While what is in use stays above the capacity, every release earns count x trickle fraction of credit.
  void unlock(int64_t count) override;
  // Crashes when the request is over capacity and the credit does not pay for it.
  void lock_now(int64_t count) override;
  void force_lock(int64_t count) override { current_ += count; }

  // True and taken when the request fits or the credit pays for it; otherwise false and nothing changes.
  bool try_lock(int64_t count);
  void set_capacity(int64_t new_capacity);

 private:
  bool over_capacity(int64_t count) const { return capacity_ != -1 && current_ + count > capacity_; }
  // Whether a request of count may be granted now; spends credit when that is what admits it.
  bool try_admit(int64_t count);
  void pulse_waiters();

  int64_t capacity_;
  int64_t current_;
  const double trickle_fraction_;
  double trickle_points_;
  intrusive_list_t<semaphore_lock_request_t> waiters_;
};
