// The watchdog timer: randomised deadlines, blockers, and the coroutine that sleeps until the deadline and fires.

#include "core/concurrency/watchdog_timer.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/random.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

watchdog_timer_t::blocker_t::blocker_t(watchdog_timer_t *timer) : timer_(timer) {
  ++timer_->num_blockers;
  timer_->state_ = 1;
}

watchdog_timer_t::blocker_t::~blocker_t() {
  watchdog_timer_t *parent = timer_;
  guarantee(parent->num_blockers > 0);
  --parent->num_blockers;
  if (parent->num_blockers == 0) {
    parent->state_ = 1;
    parent->draw_deadline();
  }
}

watchdog_timer_t::watchdog_timer_t(int32_t min_timeout_ms, int32_t max_timeout_ms,
                                   const std::function<void()> &callback, bool touched)
    : min_timeout_ms_(min_timeout_ms),
      max_timeout_ms_(max_timeout_ms),
      callback_(callback),
      deadline_(0),
      num_blockers(0),
      state_(touched ? 1 : 0) {
  if (!touched && callback_) callback_();
  draw_deadline();
  coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() mutable { run(std::move(keepalive)); });
}

watchdog_timer_t::~watchdog_timer_t() { guarantee(num_blockers == 0); }

void watchdog_timer_t::notify() {
  state_ = 1;
  draw_deadline();
}

void watchdog_timer_t::draw_deadline() {
  deadline_ = current_microtime() +
              static_cast<microtime_t>(min_timeout_ms_ + randint(max_timeout_ms_ - min_timeout_ms_ + 1)) * 1000;
}

void watchdog_timer_t::run(auto_drainer_t::lock_t keepalive) {
  try {
    for (;;) {
      microtime_t now = current_microtime();
      // A deadline that has come fires: sleeping for the nothing left would only come back here.
      if (now >= deadline_) {
        if (num_blockers == 0) {
          state_ = 0;
          if (callback_) callback_();
        }
        draw_deadline();
      }
      // The wall clock may have gone backwards: never sleep longer than the maximum.
      const microtime_t latest = now + static_cast<microtime_t>(max_timeout_ms_) * 1000;
      if (deadline_ > latest) deadline_ = latest;
      const microtime_t sleep_us = deadline_ > now ? deadline_ - now : 0;
      // Whole milliseconds, rounded up: a remainder under one would otherwise be no sleep at all, and the loop
      // would spin until the deadline instead of letting the thread go on.
      sleep_interruptible((sleep_us + 999) / 1000, keepalive.get_drain_signal());
    }
  } catch (const interrupted_exc_t &) {
  }
}
