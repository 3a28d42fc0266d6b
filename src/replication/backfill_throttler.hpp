#pragma once
// Admission of the backfills a server receives: a backfill pass holds a lock of the server's throttler, which may
// keep it waiting for its turn and may ask it, through the lock's preempt signal, to give its place to a more urgent
// backfill.

#include <stdint.h>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/signal.hpp"
#include "runtime/threading.hpp"

class backfill_throttler_t : public home_thread_mixin_t {
 public:
  // How urgent a backfill is.
  class priority_t {
   public:
    enum class critical_t : int32_t { NONCRITICAL = 0, CRITICAL = 1 };

    bool operator==(const priority_t &other) const = default;
    // Lower priority first: every critical backfill outranks every non-critical one, and within a class the one
    // expecting fewer changes outranks the one expecting more.
    bool operator<(const priority_t &other) const;

    critical_t critical = critical_t::NONCRITICAL;
    uint64_t num_changes_estimate = 0;
  };

  // The ticket of one backfill pass: constructed once admitted, destroyed to give the place up.
  class lock_t : public home_thread_mixin_t {
   public:
    // Returns once admitted; throws interrupted_exc_t when the interruptor fires first. May be made on any thread;
    // its preempt signal is pulsed on that thread.
    lock_t(backfill_throttler_t *throttler, priority_t lock_priority, const signal_t *interruptor);
    ~lock_t();
    lock_t(const lock_t &) = delete;
    lock_t &operator=(const lock_t &) = delete;

    // Fixed for the lock's life.
    const priority_t priority;

    // Pulsed when a more urgent backfill waits for this one's place; the holder should then give it up soon.
    const signal_t *preempt_signal() const { return &preempt_signal_; }

   private:
    friend class backfill_throttler_t;

    backfill_throttler_t *const parent_;
    cond_t preempt_signal_;
  };

  virtual ~backfill_throttler_t() {}

 protected:
  // On the lock's home thread.
  static void ask_to_pause(lock_t *lock) { lock->preempt_signal_.pulse_if_not_already_pulsed(); }

 private:
  virtual void enter(lock_t *lock, const signal_t *interruptor) = 0;
  virtual void leave(lock_t *lock) = 0;
};
