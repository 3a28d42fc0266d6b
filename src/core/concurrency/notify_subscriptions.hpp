#pragma once
// Subscriptions that wake a waiting coroutine when their signal is pulsed: through its thread's ordered message path,
// or through the plain one. The coroutine runs later, never inside the pulse.

#include "core/concurrency/signal.hpp"
#include "runtime/coroutines.hpp"

class notify_later_ordered_subscription_t : public signal_t::subscription_t {
 public:
  explicit notify_later_ordered_subscription_t(coro_t *coro) : coro_(coro) {}
  void run() override { coro_->notify_later_ordered(); }

 private:
  coro_t *coro_;
};

class notify_sometime_subscription_t : public signal_t::subscription_t {
 public:
  explicit notify_sometime_subscription_t(coro_t *coro) : coro_(coro) {}
  void run() override { coro_->notify_sometime(); }

 private:
  coro_t *coro_;
};
