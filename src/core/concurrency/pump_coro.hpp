#pragma once
// Runs a callback in a coroutine whenever notified, coalescing notifications: those that arrive while the callback
// runs cause one more run, not many. At most max_callbacks runs are active at once. flush() waits until a run that
// covers every notification given so far has finished. The callback gets the drain signal as its interruptor.

#include <stdint.h>

#include <functional>
#include <map>

#include "core/concurrency/auto_drainer.hpp"
#include "runtime/threading.hpp"

class cond_t;
class signal_t;

class pump_coro_t : public home_thread_mixin_debug_only_t {
 public:
  pump_coro_t(const std::function<void(const signal_t *)> &callback, uint32_t max_callbacks);
  pump_coro_t(const pump_coro_t &) = delete;
  pump_coro_t &operator=(const pump_coro_t &) = delete;

  void notify();

  // Waits until a run that started after every earlier notification has finished.
  void flush(const signal_t *interruptor);

  // From inside the callback (max_callbacks 1 only): the current run already covers every notification so far.
  void include_latest_notifications();

  // Stops the runs and ignores later notifications.
  void drain();

 private:
  void run(auto_drainer_t::lock_t keepalive);

  std::function<void(const signal_t *)> callback_;
  const uint32_t max_callbacks_;
  int32_t running_;
  // A run has been started and has not begun yet.
  bool starting_;
  // A notification arrived while max_callbacks_ runs were active.
  bool queued_;
  // Counts the notifications.
  uint64_t timestamp_;
  std::multimap<uint64_t, cond_t *> flush_waiters_;
  bool drained_;
  // The notification count the active run covers (max_callbacks_ 1 only); null outside a run.
  uint64_t *running_timestamp_;
  // Last, so that it is destroyed first.
  auto_drainer_t drainer_;
};
