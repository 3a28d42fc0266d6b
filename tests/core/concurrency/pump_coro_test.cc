// Tests of the pump coroutine: coalescing, the limit of concurrent runs, flush, include_latest_notifications,
// draining and the misuse crashes.

#include "core/concurrency/pump_coro.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace pump_coro_test {

// A callback that counts its runs and, while `gate` is set, waits for it to be pulsed.
struct gated_callback_t {
  // Counts the runs that started, so an interrupted run is included.
  int runs = 0;
  int active = 0;
  // Highest number of runs seen inside the callback at once; it shows whether the pump kept to its
  // limit.
  int max_active = 0;
  // Once pulsed it stays pulsed, so later runs pass straight through. Null means that runs never
  // wait.
  std::unique_ptr<cond_t> gate;

  void operator()(const signal_t *interruptor) {
    ++runs;
    ++active;
    max_active = std::max(max_active, active);
    if (gate) {
      cond_t *g = gate.get();
      try {
        wait_interruptible(g, interruptor);
      } catch (const interrupted_exc_t &) {
        // The rethrow skips the decrement at the end, so an interrupted run has to be taken off
        // here; the drain test relies on active returning to 0.
        --active;
        throw;
      }
    }
    --active;
  }
};

// Each yield gives scheduled coroutines a turn. The tests use a few of them to let a run start, or
// to give a surplus run the chance to show itself.
void yield_times(int n) {
  for (int i = 0; i < n; ++i) coro_t::yield();
}

// A flush that fails the test instead of hanging when the pump never makes the run it owes.
void flush_or_fail(pump_coro_t *pump) {
  // The timer serves as the flush's interruptor, so a run that never comes surfaces as
  // interrupted_exc_t.
  signal_timer_t give_up(20000);
  try {
    pump->flush(&give_up);
  } catch (const interrupted_exc_t &) {
    ADD_FAILURE() << "the flush never finished";
  }
}

TEST(PumpCoroTest, NotificationsDuringARunCauseExactlyOneMoreRun) {
  run_in_thread_pool(
      [] {
        gated_callback_t cb;
        cb.gate = std::make_unique<cond_t>();
        // The lambda refers to cb instead of copying it: its unique_ptr makes it uncopyable, and
        // the test reads the counters afterwards. cb is declared before the pump so that it
        // outlives it.
        pump_coro_t pump([&](const signal_t *interruptor) { cb(interruptor); }, 1);
        pump.notify();
        yield_times(3);
        EXPECT_EQ(1, cb.runs);
        // The first run is blocked at the gate, so these ten notifications together owe one
        // further run: the count goes from 1 to 2, not to 11.
        for (int i = 0; i < 10; ++i) pump.notify();
        cb.gate->pulse();
        flush_or_fail(&pump);
        EXPECT_EQ(2, cb.runs);
        yield_times(5);
        EXPECT_EQ(2, cb.runs);
      },
      1);
}

TEST(PumpCoroTest, NotificationsBeforeTheRunBeginsAreCoveredByIt) {
  run_in_thread_pool(
      [] {
        gated_callback_t cb;
        pump_coro_t pump([&](const signal_t *interruptor) { cb(interruptor); }, 1);
        // No yield separates these calls, so all five arrive before the run begins and that single
        // run answers them.
        for (int i = 0; i < 5; ++i) pump.notify();
        yield_times(5);
        EXPECT_EQ(1, cb.runs);
      },
      1);
}

TEST(PumpCoroTest, IncludeLatestNotificationsCancelsTheOwedRun) {
  for (bool include : {false, true}) {
    run_in_thread_pool(
        [&] {
          int runs = 0;
          // The callback has to reach the pump that owns it, so the pointer is filled in after
          // construction and before the first notification.
          pump_coro_t *self = nullptr;
          pump_coro_t pump(
              [&](const signal_t *) {
                ++runs;
                // Only the first run notifies; if each run did, every one would owe another and
                // the flush would not end.
                if (runs == 1) {
                  self->notify();
                  // Counts the notification just made as handled by the current run. Without this
                  // call the pump makes a second run, hence 1 against 2 below.
                  if (include) self->include_latest_notifications();
                }
              },
              1);
          self = &pump;
          pump.notify();
          flush_or_fail(&pump);
          yield_times(5);
          EXPECT_EQ(include ? 1 : 2, runs) << include;
        },
        1);
  }
}

TEST(PumpCoroTest, AtMostMaxCallbacksRunAtOnce) {
  run_in_thread_pool(
      [] {
        gated_callback_t cb;
        cb.gate = std::make_unique<cond_t>();
        pump_coro_t pump([&](const signal_t *interruptor) { cb(interruptor); }, 2);
        // The yields let a run start after each notification. The first two fill both slots and
        // block at the gate; the remaining four find no free slot.
        for (int i = 0; i < 6; ++i) {
          pump.notify();
          yield_times(2);
        }
        EXPECT_EQ(2, cb.active);
        EXPECT_EQ(2, cb.runs);
        cb.gate->pulse();
        flush_or_fail(&pump);
        EXPECT_EQ(2, cb.max_active);
        // The notifications beyond the limit were folded into one more pass.
        EXPECT_EQ(3, cb.runs);
      },
      1);
}

TEST(PumpCoroTest, FlushWaitsForARunThatCoversEveryEarlierNotification) {
  run_in_thread_pool(
      [] {
        cond_t never;
        std::vector<std::string> log;
        cond_t gate;
        pump_coro_t pump(
            [&](const signal_t *interruptor) {
              log.push_back("run");
              // Only the first run waits here. The gate is already pulsed when the second one
              // starts, so that run logs both entries without a pause.
              if (!gate.is_pulsed()) wait_interruptible(&gate, interruptor);
              log.push_back("ran");
            },
            1);
        // Idle: returns without waiting.
        pump.flush(&never);
        pump.notify();
        yield_times(2);
        // The active run started before this notification, so the flush needs the next one.
        pump.notify();
        // This flush begins while the first run is still held at the gate, so its log entry may
        // come only after the second "ran".
        coro_t::spawn_now_dangerously([&] {
          flush_or_fail(&pump);
          log.push_back("flushed");
        });
        gate.pulse();
        // The spawned flush was waiting first and resumes first, so "flushed" is already in the
        // log when it is compared.
        flush_or_fail(&pump);
        EXPECT_EQ((std::vector<std::string>{"run", "ran", "run", "ran", "flushed"}), log);
      },
      1);
}

TEST(PumpCoroTest, InterruptedFlushLeavesNoWaiterBehind) {
  run_in_thread_pool(
      [] {
        cond_t gate;
        pump_coro_t pump([&](const signal_t *interruptor) { wait_interruptible(&gate, interruptor); }, 1);
        pump.notify();
        bool interrupted = false;
        {
          // Lives only in this block, and the spawned coroutine refers to it, so the yields below
          // must let that flush finish before the block ends.
          cond_t interruptor;
          coro_t::spawn_now_dangerously([&] {
            try {
              pump.flush(&interruptor);
            } catch (const interrupted_exc_t &) {
              interrupted = true;
            }
          });
          interruptor.pulse();
          yield_times(3);
        }
        EXPECT_TRUE(interrupted);
        // The run's end would pulse the flush's dead condition if its entry were left.
        gate.pulse();
        // A normal flush still completes, so the abandoned one did not disturb the pump.
        flush_or_fail(&pump);
      },
      1);
}

TEST(PumpCoroTest, DrainStopsTheRunAndIgnoresLaterNotifications) {
  run_in_thread_pool(
      [] {
        gated_callback_t cb;
        cb.gate = std::make_unique<cond_t>();
        pump_coro_t pump([&](const signal_t *interruptor) { cb(interruptor); }, 1);
        pump.notify();
        yield_times(2);
        pump.notify();
        // The active run is interrupted; the queued pass is not made.
        pump.drain();
        // drain() returns only after the interrupted callback has left, so nothing still uses cb.
        EXPECT_EQ(0, cb.active);
        pump.notify();
        yield_times(5);
        // Still the first run alone: neither the notification queued before the drain nor the one
        // after it led to another.
        EXPECT_EQ(1, cb.runs);
      },
      1);
}

TEST(PumpCoroTest, MisuseCrashes) {
  struct case_t {
    const char *what;
    void (*body)();
    const char *message;
  };
  const case_t cases[] = {
      {"no callbacks allowed", [] { pump_coro_t pump([](const signal_t *) {}, 0); },
       "Guarantee failed: [max_callbacks >= 1] "},
      {"include outside the callback",
       [] {
         pump_coro_t pump([](const signal_t *) {}, 1);
         pump.include_latest_notifications();
       },
       "Guarantee failed: [running_timestamp != nullptr] `include_latest_notifications()` should only be called "
       "from within the callback."},
      {"include with several callbacks",
       [] {
         // This call is also outside a callback, yet the expected message is about max_callbacks,
         // so that check comes before the one for a running callback.
         pump_coro_t pump([](const signal_t *) {}, 2);
         pump.include_latest_notifications();
       },
       "Guarantee failed: [max_callbacks == 1] Don't use `include_latest_notifications()` with max_callbacks > 1"},
      {"flush while draining",
       [] {
         pump_coro_t pump([](const signal_t *) {}, 1);
         // The pump has never been notified, but after a drain even an idle flush stops the
         // process instead of returning at once.
         pump.drain();
         cond_t never;
         pump.flush(&never);
       },
       "Guarantee failed: [!drained] flush() might never succeed if we're draining"},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message)) << c.what;
  }
}

}  // namespace pump_coro_test
}  // namespace
