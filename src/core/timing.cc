// Repeating timers, timer signals and the interruptible sleep.

#include "core/timing.hpp"

#include <utility>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"

repeating_timer_t::repeating_timer_t(int64_t period_ms, std::function<void()> ringer)
    : timer_(nullptr), ringer_(std::move(ringer)) {
  // A period of 0 would make the entry one-shot.
  guarantee(period_ms > 0);
  timer_ = add_timer(period_ms, this);
}

repeating_timer_t::repeating_timer_t(int64_t period_ms, repeating_timer_callback_t *callback)
    : repeating_timer_t(period_ms, [callback]() { callback->on_ring(); }) {}

repeating_timer_t::~repeating_timer_t() { cancel_timer(timer_); }

void repeating_timer_t::on_timer() {
  coro_t::spawn_now_dangerously([ringer = ringer_]() { ringer(); });
}

signal_timer_t::signal_timer_t(int64_t ms) : timer_(nullptr) { start(ms); }

signal_timer_t::~signal_timer_t() { cancel(); }

void signal_timer_t::start(int64_t ms) {
  timer_token_t *timer = timer_;
  guarantee(timer == nullptr);
  guarantee(!is_pulsed());
  if (ms == 0) {
    pulse();
    return;
  }
  guarantee(ms > 0);
  timer_ = fire_timer_once(ms, this);
}

bool signal_timer_t::cancel() {
  if (timer_ == nullptr)
    return false;
  cancel_timer(timer_);
  timer_ = nullptr;
  return true;
}

void signal_timer_t::on_timer() {
  // The handler frees one-shot entries itself.
  timer_ = nullptr;
  pulse();
}

void sleep_interruptible(int64_t ms, const signal_t *interruptor) {
  signal_timer_t timer(ms);
  wait_interruptible(&timer, interruptor);
}
