#pragma once
// backfill_watchdog_t: watches one backfill into a replica of this server through its progress record and logs a
// warning while the backfill takes no step, once for every further stretch of that length: which backfill (the
// table, the region, the servers) and what it is waiting for.

#include <stdint.h>

#include <string>

#include "core/concurrency/auto_drainer.hpp"
#include "replication/backfill_progress_tracker.hpp"

class backfill_watchdog_t {
 public:
  static constexpr int64_t default_stall_ms = 60 * 1000;
  static constexpr int64_t default_check_ms = 5 * 1000;

  // On the record's thread, which it watches from then on. `what` names the backfill in the warning.
  backfill_watchdog_t(const backfill_progress_tracker_t::progress_tracker_t *record, std::string what,
                      int64_t stall_ms = default_stall_ms, int64_t check_ms = default_check_ms);
  // On the record's thread; waits for the watching coroutine.
  ~backfill_watchdog_t() = default;
  backfill_watchdog_t(const backfill_watchdog_t &) = delete;
  backfill_watchdog_t &operator=(const backfill_watchdog_t &) = delete;

 private:
  void watch(auto_drainer_t::lock_t keepalive);

  const backfill_progress_tracker_t::progress_tracker_t *const record_;
  const std::string what_;
  const int64_t stall_ms_;
  const int64_t check_ms_;
  // Last: its destruction stops the watch.
  auto_drainer_t drainer_;
};
