#pragma once
// Conditions pulsed by hand: cond_t, a signal that any number of coroutines can wait on, and one_waiter_cond_t, a
// lighter condition for at most one waiting coroutine.

#include "core/concurrency/signal.hpp"

class coro_t;

class cond_t : public signal_t {
 public:
  cond_t() = default;
  cond_t(cond_t &&movee) noexcept = default;
  cond_t &operator=(cond_t &&movee) noexcept = default;

  // The condition must not be pulsed yet.
  using signal_t::pulse;
  void pulse_if_not_already_pulsed() {
    if (!is_pulsed())
      pulse();
  }
  using signal_t::reset;
};

class one_waiter_cond_t {
 public:
  one_waiter_cond_t() : pulsed_(false), waiter_(nullptr) {}
  one_waiter_cond_t(const one_waiter_cond_t &) = delete;
  one_waiter_cond_t &operator=(const one_waiter_cond_t &) = delete;

  // Sets the flag; a waiting coroutine is queued (ordered) and resumes later.
  void pulse();
  // Returns at once when pulsed, otherwise waits (not interruptibly) until the pulse.
  void wait();

 private:
  bool pulsed_;
  coro_t *waiter_;
};
