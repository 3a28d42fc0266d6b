// The pump coroutine: starting runs, coalescing notifications into them, and waking flushes.

#include "core/concurrency/pump_coro.hpp"

#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"

// Turns notifications into callback runs by numbering them with timestamp_. notify() starts a
// coroutine, relies on one about to start, or sets queued_ to make an active one loop. Each pass
// of run() notes the number it covers and then releases the flushes waiting for that number or a
// lower one.
pump_coro_t::pump_coro_t(const std::function<void(const signal_t *)> &callback, uint32_t max_callbacks)
    : callback_(callback),
      max_callbacks_(max_callbacks),
      running_(0),
      starting_(false),
      queued_(false),
      timestamp_(0),
      drained_(false),
      running_timestamp_(nullptr) {
  guarantee(max_callbacks >= 1);
}

void pump_coro_t::notify() {
  if (drained_) return;
  ++timestamp_;
  // The pending run reads timestamp_ only when it begins, so it will cover this notification too.
  if (starting_) return;
  if (static_cast<uint32_t>(running_) >= max_callbacks_) {
    queued_ = true;
    return;
  }
  starting_ = true;
  coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() mutable { run(std::move(keepalive)); });
}

void pump_coro_t::run(auto_drainer_t::lock_t keepalive) {
  {
    const bool starting = starting_;
    const bool queued = queued_;
    const uint32_t running = running_;
    const uint32_t max_callbacks = max_callbacks_;
    guarantee(starting);
    guarantee(!queued);
    guarantee(running < max_callbacks);
  }
  ++running_;
  starting_ = false;
  while (!keepalive.get_drain_signal()->is_pulsed()) {
    // Taken before the callback: if t is 5 and a notification arrives during the callback, a flush
    // keyed 6 stays waiting for a later pass.
    uint64_t t = timestamp_;
    uint64_t *previous_running_timestamp = running_timestamp_;
    if (max_callbacks_ == 1) running_timestamp_ = &t;
    try {
      callback_(keepalive.get_drain_signal());
    } catch (const interrupted_exc_t &) {
      running_timestamp_ = previous_running_timestamp;
      break;
    }
    coro_t::yield();
    // Keys are sorted, so the walk stops at the first uncovered flush. Each flush erases its own
    // entry once it resumes, so an entry may be met here already pulsed.
    for (auto it = flush_waiters_.begin(); it != flush_waiters_.end() && it->first <= t; ++it) {
      it->second->pulse_if_not_already_pulsed();
    }
    running_timestamp_ = previous_running_timestamp;
    // Nothing waits between this test and the decrement of running_, so a notification either is
    // seen here or finds a free slot in notify().
    if (!queued_) break;
    queued_ = false;
  }
  --running_;
}

// Writes through the pointer into the local t of run(). If t was 5 and two more notifications
// came, it becomes 7, flushes keyed 6 and 7 are released after this pass, and the queued rerun is
// dropped.
void pump_coro_t::include_latest_notifications() {
  const uint32_t max_callbacks = max_callbacks_;
  const uint64_t *running_timestamp = running_timestamp_;
  guarantee(max_callbacks == 1, "Don't use `include_latest_notifications()` with max_callbacks > 1");
  guarantee(running_timestamp != nullptr,
            "`include_latest_notifications()` should only be called from within the callback.");
  *running_timestamp_ = timestamp_;
  queued_ = false;
}

void pump_coro_t::flush(const signal_t *interruptor) {
  const bool drained = drained_;
  guarantee(!drained, "flush() might never succeed if we're draining");
  if (running_ > 0 || starting_) {
    cond_t cond;
    auto entry = flush_waiters_.insert(std::make_pair(timestamp_, &cond));
    try {
      wait_interruptible(&cond, interruptor);
    } catch (const interrupted_exc_t &) {
      // The entry points at a cond on this stack, so it must go before the exception leaves.
      flush_waiters_.erase(entry);
      throw;
    }
    flush_waiters_.erase(entry);
  } else {
    const bool queued = queued_;
    guarantee(!queued, "queued can't be true if running != max_callbacks");
  }
}

void pump_coro_t::drain() {
  drained_ = true;
  drainer_.drain();
}
