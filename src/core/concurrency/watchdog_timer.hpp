#pragma once
// Calls a callback when it has not been notified for a random time between a minimum and a maximum number of
// milliseconds (drawn anew after every notification and every firing). While blockers exist the callback is not
// called. The callback runs on the timer's own coroutine, never inside notify().

#include <stdint.h>

#include <functional>

#include "base/time.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "runtime/threading.hpp"

class watchdog_timer_t : public home_thread_mixin_debug_only_t {
 public:
  // Holds the timer off for its lifetime.
  class blocker_t {
   public:
    explicit blocker_t(watchdog_timer_t *timer);
    ~blocker_t();
    blocker_t(const blocker_t &) = delete;
    blocker_t &operator=(const blocker_t &) = delete;

   private:
    watchdog_timer_t *timer_;
  };

  // With `touched` false (and a callback), the callback is called once before the constructor returns.
  watchdog_timer_t(int32_t min_timeout_ms, int32_t max_timeout_ms, const std::function<void()> &callback,
                   bool touched);
  // No blocker may be left.
  ~watchdog_timer_t();
  watchdog_timer_t(const watchdog_timer_t &) = delete;
  watchdog_timer_t &operator=(const watchdog_timer_t &) = delete;

  // Postpones the firing.
  void notify();

  // Notified or unblocked since the last firing.
  bool is_touched() const { return state_ == 1; }

 private:
  void run(auto_drainer_t::lock_t keepalive);
  void draw_deadline();

  const int32_t min_timeout_ms_;
  const int32_t max_timeout_ms_;
  std::function<void()> callback_;
  microtime_t deadline_;
  // Named as the checks on it report it.
  int32_t num_blockers;
  // 1 = touched, 0 = timed out.
  int32_t state_;
  // Last, so that it is destroyed first.
  auto_drainer_t drainer_;
};
