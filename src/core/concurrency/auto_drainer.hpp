#pragma once
// Makes the destruction of an object that starts coroutines safe. Each such coroutine holds a lock_t taken from the
// object's drainer; destroying the drainer pulses its drain signal (the holders' interruptor) and then waits until
// the last lock is released. Owners declare the drainer after the members their coroutines use.

#include <stdint.h>

#include "core/concurrency/cond_var.hpp"
#include "runtime/threading.hpp"

class auto_drainer_t : public home_thread_mixin_t {
 public:
  class lock_t {
   public:
    // What taking a lock from a draining drainer does.
    enum draining_mode_t {
      crash_if_draining = 0,
      // Throws interrupted_exc_t, for callers that may legitimately race with shutdown.
      throw_if_draining = 1,
    };

    lock_t() : parent_(nullptr) {}
    explicit lock_t(auto_drainer_t *parent, draining_mode_t mode = crash_if_draining);
    lock_t(const lock_t &other);
    lock_t(lock_t &&other) noexcept;
    lock_t &operator=(const lock_t &other);
    lock_t &operator=(lock_t &&other) noexcept;
    ~lock_t();

    bool has_lock() const { return parent_ != nullptr; }
    // The drainer's drain signal, the interruptor for the holder's waits; not on an empty lock.
    const signal_t *get_drain_signal() const;
    // Crashes unless this lock holds `p`.
    void assert_is_holding(auto_drainer_t *p) const;
    // Releases the drainer; the lock becomes empty.
    void reset();

   private:
    auto_drainer_t *parent_;
  };

  auto_drainer_t() : refcount_(0) {}
  // Begins draining unless it has begun, and waits until every lock is released (inside a coroutine, unless no
  // lock can be left).
  ~auto_drainer_t();
  auto_drainer_t(const auto_drainer_t &) = delete;
  auto_drainer_t &operator=(const auto_drainer_t &) = delete;

  lock_t lock() { return lock_t(this); }

  bool is_draining() const { return draining_.is_pulsed(); }
  // Whether a lock is held: while none is, destroying the drainer does not wait.
  bool is_locked() const { return refcount_ > 0; }

  // Gives the drainer another home thread; no lock may be held.
  void rethread(threadnum_t new_thread);

  // Pulses the drain signal without waiting; only once.
  void begin_draining();
  // Begins draining unless it has begun and waits until every lock is released, so that the destructor has
  // nothing left to wait for.
  void drain();

 private:
  void incref() { ++refcount_; }
  void decref();

  cond_t draining_;
  int32_t refcount_;
  cond_t drained_;
};
