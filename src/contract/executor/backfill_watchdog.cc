// The watch over a backfill's progress record.

#include "contract/executor/backfill_watchdog.hpp"

#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

// Spawns a coroutine that wakes every check_ms, compares the record's step count with the last one
// seen and warns once it has stood still for stall_ms. The drainer lock, taken at the spawn, keeps
// the object alive until that coroutine has ended.
backfill_watchdog_t::backfill_watchdog_t(const backfill_progress_tracker_t::progress_tracker_t *record,
                                         std::string what, int64_t stall_ms, int64_t check_ms)
    : record_(record), what_(std::move(what)), stall_ms_(stall_ms), check_ms_(check_ms) {
  coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() { watch(keepalive); });
}

void backfill_watchdog_t::watch(auto_drainer_t::lock_t keepalive) {
  uint64_t steps = record_->steps;
  int64_t still_ms = 0;
  int64_t warn_at_ms = stall_ms_;
  try {
    while (true) {
      sleep_interruptible(check_ms_, keepalive.get_drain_signal());
      if (record_->steps != steps) {
        steps = record_->steps;
        still_ms = 0;
        warn_at_ms = stall_ms_;
        continue;
      }
      still_ms += check_ms_;
      if (still_ms >= warn_at_ms) {
        logWRN("The backfill %s has made no progress for %lld seconds; it is %s.", what_.c_str(),
               static_cast<long long>(still_ms / 1000), record_->stage);
        // The threshold moves on while still_ms keeps growing: with the defaults, warnings come at
        // 60, 120 and 180 seconds of standstill, and a new step starts the count again.
        warn_at_ms += stall_ms_;
      }
    }
  } catch (const interrupted_exc_t &) {
  }
}
