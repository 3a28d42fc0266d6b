// The watch over a backfill's progress record: a backfill that takes no step is named in a warning, once for every
// stretch of the stall time, with what it waits for; one that keeps taking steps is never named.

#include "contract/executor/backfill_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace backfill_watchdog_test {

size_t warnings_naming(const test_support::captured_log_t &log, const std::string &text) {
  size_t count = 0;
  for (const auto &line : log.lines)
    count += line.first == log_level_warn && line.second.find(text) != std::string::npos;
  return count;
}

TEST(BackfillWatchdog, AStuckBackfillIsNamedOncePerStallAndAMovingOneNever) {
  run_in_thread_pool(
      [] {
        cond_t never;
        backfill_progress_tracker_t::progress_tracker_t stuck, moving;
        stuck.stage = "waiting for its turn among the server's backfills";
        test_support::captured_log_t log;
        {
          backfill_watchdog_t stuck_watch(&stuck, "of table `docs` from server a into server b", 200, 20);
          backfill_watchdog_t moving_watch(&moving, "of table `other`", 200, 20);
          const std::string stuck_text = "The backfill of table `docs` from server a into server b has made no";
          for (int i = 0; i < 3000 && warnings_naming(log, stuck_text) < 2; ++i) {
            ++moving.steps;
            sleep_interruptible(10, &never);
          }
        }
        EXPECT_EQ(2u, warnings_naming(log,
                                      "The backfill of table `docs` from server a into server b has made no "
                                      "progress for "));
        EXPECT_EQ(2u, warnings_naming(log, "it is waiting for its turn among the server's backfills."));
        EXPECT_EQ(0u, warnings_naming(log, "`other`"));
      },
      1);
}

}  // namespace backfill_watchdog_test
}  // namespace
