#include "core/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace timing_test {

constexpr int64_t ms_ticks = 1000000;

int64_t ms_since(ticks_t start) { return (get_ticks() - start) / ms_ticks; }

// Leaving the pool also checks that no timer entry was left behind: a thread's timer handler refuses to die with
// entries in it.
TEST(SignalTimerTest, FireCancelAndRestart) {
  run_in_thread_pool(
      [] {
        signal_timer_t at_once(0);
        EXPECT_TRUE(at_once.is_pulsed());
        EXPECT_TRUE(at_once.is_started());
        EXPECT_FALSE(at_once.cancel());

        signal_timer_t timer;
        EXPECT_FALSE(timer.is_started());
        EXPECT_FALSE(timer.cancel());
        ticks_t start = get_ticks();
        timer.start(20);
        EXPECT_TRUE(timer.is_started());
        EXPECT_FALSE(timer.is_pulsed());
        timer.wait_lazily_unordered();
        EXPECT_GE(ms_since(start), 20);
        // Fired: nothing left to cancel.
        EXPECT_FALSE(timer.cancel());
        EXPECT_TRUE(timer.is_started());

        // Cancelled before firing: never pulses, and can be started again.
        signal_timer_t cancelled(10);
        EXPECT_TRUE(cancelled.cancel());
        EXPECT_FALSE(cancelled.is_started());
        // Destroyed while pending: the entry goes with it and never rings into freed memory.
        auto doomed = std::make_unique<signal_timer_t>(5);
        doomed.reset();
        signal_timer_t(30).wait_lazily_unordered();
        EXPECT_FALSE(cancelled.is_pulsed());
        cancelled.start(1);
        cancelled.wait_lazily_unordered();
      },
      1);
}

TEST(SleepInterruptibleTest, SleepsOrIsInterrupted) {
  run_in_thread_pool(
      [] {
        cond_t never;
        ticks_t start = get_ticks();
        sleep_interruptible(20, &never);
        EXPECT_GE(ms_since(start), 20);

        // Zero returns without suspending: a coroutine queued now has not run yet.
        bool other_ran = false;
        coro_t::spawn_sometime([&] { other_ran = true; });
        sleep_interruptible(0, &never);
        EXPECT_FALSE(other_ran);
        coro_t::yield();

        signal_timer_t interruptor(10);
        start = get_ticks();
        EXPECT_THROW(sleep_interruptible(1000, &interruptor), interrupted_exc_t);
        EXPECT_LT(ms_since(start), 1000);
      },
      1);
}

class counting_ring_t : public repeating_timer_callback_t {
 public:
  void on_ring() override { ring(); }
  std::function<void()> ring;
};

// Both forms ring, each ring in a coroutine of its own running a fresh copy of the ringer, until the timer dies.
TEST(RepeatingTimerTest, RingsUntilDestroyed) {
  for (bool callback_form : {false, true}) {
    run_in_thread_pool(
        [&] {
          int rings = 0;
          bool outside_coroutine = false;
          cond_t enough;
          auto ring = [&] {
            if (coro_t::self() == nullptr)
              outside_coroutine = true;
            if (++rings == 5)
              enough.pulse();
          };
          std::vector<int> copies_seen;
          counting_ring_t callback;
          callback.ring = ring;
          auto timer = callback_form ? std::make_unique<repeating_timer_t>(5, &callback)
                                     : std::make_unique<repeating_timer_t>(5, [ring, &copies_seen, n = 0]() mutable {
                                         copies_seen.push_back(++n);
                                         ring();
                                       });
          enough.wait_lazily_unordered();
          timer.reset();
          int rings_at_destruction = rings;
          signal_timer_t(30).wait_lazily_unordered();
          EXPECT_EQ(rings_at_destruction, rings);
          EXPECT_FALSE(outside_coroutine);
          if (!callback_form) {
            EXPECT_EQ(std::vector<int>(copies_seen.size(), 1), copies_seen);
          }
        },
        1);
  }
}

// A ringer that takes longer than the period overlaps with the following rings.
TEST(RepeatingTimerTest, SlowRingersOverlap) {
  run_in_thread_pool(
      [] {
        int active = 0, max_active = 0, rings = 0;
        cond_t never;
        auto timer = std::make_unique<repeating_timer_t>(20, [&] {
          ++rings;
          max_active = std::max(max_active, ++active);
          sleep_interruptible(50, &never);
          --active;
        });
        while (rings < 6) signal_timer_t(10).wait_lazily_unordered();
        timer.reset();
        while (active > 0) signal_timer_t(10).wait_lazily_unordered();
        EXPECT_GE(max_active, 2);
      },
      1);
}

TEST(TimingTest, MisuseCrashes) {
  struct case_t {
    const char *expected;
    std::function<void()> body;
  };
  const case_t cases[] = {
      {"Guarantee failed: [timer == nullptr] ",
       [] {
         signal_timer_t timer(100);
         timer.start(100);
       }},
      {"Guarantee failed: [!is_pulsed()] ",
       [] {
         signal_timer_t timer(0);
         timer.start(100);
       }},
      {"Guarantee failed: [ms > 0] ", [] { signal_timer_t timer(-1); }},
      {"Guarantee failed: [period_ms > 0] ", [] { repeating_timer_t timer(0, [] {}); }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with([&] { run_in_thread_pool(c.body, 1); }, c.expected)) << c.expected;
  }
}

}  // namespace timing_test
}  // namespace
