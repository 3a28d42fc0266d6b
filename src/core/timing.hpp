#pragma once
// Coroutine-level timers over the thread's timer handler: a repeating timer that rings a function in a fresh
// coroutine every period, a signal pulsed by a one-shot timer, and an interruptible sleep. Each belongs to the thread
// that created it; it is started, cancelled and destroyed there, and its callbacks run there.

#include <stdint.h>

#include <functional>

#include "core/concurrency/signal.hpp"
#include "runtime/timer.hpp"

class repeating_timer_callback_t {
 public:
  virtual void on_ring() = 0;

 protected:
  virtual ~repeating_timer_callback_t() {}
};

class repeating_timer_t : public timer_callback_t {
 public:
  // period_ms >= 1. Every ring runs a copy of the ringer in a new coroutine, started at once; rings do not wait for
  // each other, so a ringer that takes longer than the period overlaps with the next ring.
  repeating_timer_t(int64_t period_ms, std::function<void()> ringer);
  repeating_timer_t(int64_t period_ms, repeating_timer_callback_t *callback);
  ~repeating_timer_t() override;
  repeating_timer_t(const repeating_timer_t &) = delete;
  repeating_timer_t &operator=(const repeating_timer_t &) = delete;

  void on_timer() override;

 private:
  timer_token_t *timer_;
  std::function<void()> ringer_;
};

class signal_timer_t : public timer_callback_t, public signal_t {
 public:
  // Not started.
  signal_timer_t() : timer_(nullptr) {}
  explicit signal_timer_t(int64_t ms);
  // Cancels a pending timer.
  ~signal_timer_t() override;
  signal_timer_t(const signal_timer_t &) = delete;
  signal_timer_t &operator=(const signal_timer_t &) = delete;

  // Pulses after ms milliseconds; ms == 0 pulses at once. Only on a timer that is neither pending nor pulsed.
  void start(int64_t ms);
  // True when a pending timer was stopped; false when it was not started or has already fired.
  bool cancel();
  bool is_started() const { return is_pulsed() || timer_ != nullptr; }

  void on_timer() override;

 private:
  timer_token_t *timer_;
};

// Returns after ms milliseconds, or throws interrupted_exc_t when the interruptor is pulsed first.
void sleep_interruptible(int64_t ms, const signal_t *interruptor);
