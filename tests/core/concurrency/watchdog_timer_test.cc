// Tests of the watchdog timer: it fires after a random time in its window unless notified or blocked, and the
// misuse crash. The windows are short; the checks only rely on lower bounds and on generous upper bounds.

#include "core/concurrency/watchdog_timer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace watchdog_timer_test {

void sleep_ms(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

TEST(WatchdogTimerTest, FiresInItsWindowUnlessNotified) {
  run_in_thread_pool(
      [] {
        std::vector<microtime_t> firings;
        watchdog_timer_t timer(60, 120, [&] { firings.push_back(current_microtime()); }, true);
        EXPECT_TRUE(timer.is_touched());
        // Notified well inside the minimum, it never fires.
        microtime_t last_notify = 0;
        for (int i = 0; i < 10; ++i) {
          sleep_ms(20);
          last_notify = current_microtime();
          timer.notify();
        }
        EXPECT_TRUE(firings.empty());
        EXPECT_TRUE(timer.is_touched());
        while (firings.size() < 3) sleep_ms(10);
        EXPECT_FALSE(timer.is_touched());
        // Each firing comes at least the minimum after the previous notification or firing.
        EXPECT_GE(firings[0] - last_notify, 60000u);
        EXPECT_GE(firings[1] - firings[0], 60000u);
        EXPECT_GE(firings[2] - firings[1], 60000u);
        // The whole wait took a bounded time (generously above the 3 x 120 ms maximum).
        EXPECT_LT(firings[2] - last_notify, 5000000u);
        timer.notify();
        EXPECT_TRUE(timer.is_touched());
      },
      1);
}

TEST(WatchdogTimerTest, UntouchedTimerCallsItsCallbackDuringConstruction) {
  run_in_thread_pool(
      [] {
        int calls = 0;
        watchdog_timer_t timer(1000, 2000, [&] { ++calls; }, false);
        EXPECT_EQ(1, calls);
        EXPECT_FALSE(timer.is_touched());
        // An empty callback is allowed.
        watchdog_timer_t silent(1000, 2000, std::function<void()>(), false);
      },
      1);
}

TEST(WatchdogTimerTest, BlockerHoldsTheTimerOffAndItsReleaseRestartsTheWait) {
  run_in_thread_pool(
      [] {
        std::vector<microtime_t> firings;
        watchdog_timer_t timer(40, 60, [&] { firings.push_back(current_microtime()); }, true);
        microtime_t released;
        {
          watchdog_timer_t::blocker_t blocker(&timer);
          {
            watchdog_timer_t::blocker_t second(&timer);
          }
          // Several deadlines pass while blocked.
          sleep_ms(250);
          EXPECT_TRUE(firings.empty());
          released = current_microtime();
        }
        EXPECT_TRUE(timer.is_touched());
        while (firings.empty()) sleep_ms(5);
        EXPECT_GE(firings[0] - released, 40000u);
      },
      1);
}

TEST(WatchdogTimerTest, UnderSimulatedTimeTimersFireWhenTheClockIsAdvanced) {
  run_in_thread_pool(
      [] {
        simulated_time_t simulated;
        const ticks_t start = get_ticks();
        auto simulated_ms = [start] { return (get_ticks() - start) / 1000000; };
        std::vector<int64_t> firings;
        watchdog_timer_t timer(1000, 2000, [&] { firings.push_back(simulated_ms()); }, true);
        signal_timer_t one_shot(500);
        int64_t one_shot_at = -1;
        // However long the loop spins in real time, nothing fires while the clock stands.
        for (int i = 0; i < 200; ++i) coro_t::yield();
        EXPECT_TRUE(firings.empty());
        EXPECT_FALSE(one_shot.is_pulsed());

        const int64_t step_ms = 10;
        for (int64_t now = step_ms; now <= 10000; now += step_ms) {
          simulated.advance(step_ms * 1000000);
          for (int i = 0; i < 4; ++i) coro_t::yield();
          if (one_shot.is_pulsed() && one_shot_at < 0) one_shot_at = now;
        }
        // Each fires within one step after its deadline.
        EXPECT_GE(one_shot_at, 500);
        EXPECT_LE(one_shot_at, 500 + step_ms);
        ASSERT_GE(firings.size(), 4u);
        int64_t previous = 0;
        for (int64_t at : firings) {
          EXPECT_GE(at - previous, 1000) << at;
          EXPECT_LE(at - previous, 2000 + 2 * step_ms) << at;
          previous = at;
        }
      },
      1);
}

// A deadline less than a millisecond away is slept for as a whole millisecond, not spun on: under simulated time,
// moving in steps that leave such remainders (and in whole milliseconds), the timer fires and the thread goes on.
TEST(WatchdogTimerTest, ADeadlineUnderAMillisecondAwayIsNotSpunOn) {
  const test_support::child_result_t result = test_support::run_in_child(
      [] {
        run_in_thread_pool(
            [] {
              simulated_time_t simulated;
              // Steps that leave remainders under a millisecond, and whole milliseconds.
              for (int64_t step_us : {700, 1000}) {
                int firings = 0;
                watchdog_timer_t timer(1000, 2000, [&] { ++firings; }, true);
                for (int64_t elapsed_us = 0; elapsed_us < 6000000; elapsed_us += step_us) {
                  simulated.advance(step_us * 1000);
                  for (int i = 0; i < 3; ++i) coro_t::yield();
                }
                guarantee(firings >= 2);
              }
            },
            1);
      },
      std::chrono::seconds(60));
  EXPECT_FALSE(result.timed_out) << "the timer spun on its deadline";
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.out << result.err;
}

TEST(WatchdogTimerTest, DestroyingTheTimerWithABlockerCrashes) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              auto timer = std::make_unique<watchdog_timer_t>(1000, 2000, std::function<void()>(), true);
              new watchdog_timer_t::blocker_t(timer.get());
              timer.reset();
            },
            1);
      },
      "Guarantee failed: [num_blockers == 0] "));
}

}  // namespace watchdog_timer_test
}  // namespace
