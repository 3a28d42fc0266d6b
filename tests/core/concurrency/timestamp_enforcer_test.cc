// Tests of the timestamp enforcer: the completed point advancing through out-of-order completions, waiters, and the
// misuse crashes.

#include "core/concurrency/timestamp_enforcer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace timestamp_enforcer_test {

TEST(TimestampEnforcerTest, WaitersWakeOnceEveryNumberUpToTheirGoalCompleted) {
  run_in_thread_pool(
      [] {
        timestamp_enforcer_t enforcer(10);
        // Nothing pulses this, so the waits below can end only through completed numbers.
        cond_t never;
        // At or below the starting point: at once.
        enforcer.wait_all_before(0, &never);
        enforcer.wait_all_before(10, &never);
        bool woke_12 = false, woke_13 = false;
        // Both waiters are started before any number completes, so each has to block on its goal.
        coro_t::spawn_now_dangerously([&] {
          enforcer.wait_all_before(12, &never);
          woke_12 = true;
        });
        coro_t::spawn_now_dangerously([&] {
          enforcer.wait_all_before(13, &never);
          woke_13 = true;
        });
        // 12 arrives while 11 is still missing, so it is held back and the point stays at 10.
        enforcer.complete(12);
        EXPECT_EQ(10u, enforcer.get_latest_all_before_completed());
        coro_t::yield();
        EXPECT_FALSE(woke_12);
        // 11 closes the gap, and the held 12 is taken in the same step: the point goes from 10 to
        // 12.
        enforcer.complete(11);
        EXPECT_EQ(12u, enforcer.get_latest_all_before_completed());
        coro_t::yield();
        EXPECT_TRUE(woke_12);
        EXPECT_FALSE(woke_13);
        // The point passes straight from 12 to 14 here, so a waiter for 13 must wake when its goal
        // is passed, not only when it is met exactly.
        enforcer.complete(14);
        enforcer.complete(13);
        EXPECT_EQ(14u, enforcer.get_latest_all_before_completed());
        coro_t::yield();
        EXPECT_TRUE(woke_13);
      },
      1);
}

TEST(TimestampEnforcerTest, InterruptedWaiterLeavesNoEntryBehind) {
  run_in_thread_pool(
      [] {
        timestamp_enforcer_t enforcer(0);
        bool interrupted = false;
        {
          cond_t interruptor;
          coro_t::spawn_now_dangerously([&] {
            try {
              enforcer.wait_all_before(1, &interruptor);
            } catch (const interrupted_exc_t &) {
              interrupted = true;
            }
          });
          // The waiter refers to this local condition, so the block may not end until the waiter
          // has caught the exception; the loop below holds it open.
          interruptor.pulse();
          while (!interrupted) coro_t::yield();
        }
        // Would pulse the interrupted waiter's dead condition if its entry were left.
        enforcer.complete(1);
        EXPECT_EQ(1u, enforcer.get_latest_all_before_completed());
      },
      1);
}

TEST(TimestampEnforcerTest, CompletingANumberTwiceCrashes) {
  struct case_t {
    uint64_t first, second, third;
    const char *message;
  };
  // The two cases reach different checks. With 2, 1, 2 the point is already at 2 when 2 comes
  // again. With 3, 5, 5 the missing 1 keeps the point at 0, so the second 5 is found among the
  // held numbers.
  for (const case_t &c : {case_t{2, 1, 2, "Guarantee failed: [completed > timestamp] "},
                          case_t{3, 5, 5, "Guarantee failed: [future_completed.count(completed) == 0] "}}) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          timestamp_enforcer_t enforcer(0);
          enforcer.complete(c.first);
          enforcer.complete(c.second);
          enforcer.complete(c.third);
        },
        c.message));
  }
}

}  // namespace timestamp_enforcer_test
}  // namespace
