// Tests of the cross-thread lock: exclusion between coroutines of different threads, recursion depth, hand-over to
// a waiter on another thread, and the self-deadlock crash.

#include "core/concurrency/cross_thread_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"
#include "support/thread_state.hpp"

namespace {
namespace cross_thread_mutex_test {

TEST(CrossThreadMutexTest, ExcludesCoroutinesOfEveryThread) {
  int64_t counter = 0;
  std::atomic<int> inside(0);
  std::atomic<int> max_inside(0);
  run_in_thread_pool(
      [&] {
        cross_thread_mutex_t mutex(false);
        // Four coroutines on each thread; each holds the lock across a yield, so overlapping holders would both be
        // inside at once and lose increments.
        pmap(get_thread_count() * 4, [&](int64_t i) {
          on_thread_t on_thread(static_cast<threadnum_t>(i % get_thread_count()));
          for (int round = 0; round < 50; ++round) {
            cross_thread_mutex_t::acq_t acq(&mutex);
            int now_inside = ++inside;
            if (now_inside > max_inside) max_inside = now_inside;
            int64_t seen = counter;
            coro_t::yield();
            counter = seen + 1;
            --inside;
          }
        });
      },
      3);
  EXPECT_EQ(4 * 4 * 50, counter);
  EXPECT_EQ(1, max_inside.load());
}

TEST(CrossThreadMutexTest, RecursiveHolderNeedsAsManyUnlocksBeforeAWaiterOnAnotherThreadGetsIt) {
  run_in_thread_pool(
      [] {
        cross_thread_mutex_t mutex(true);
        std::atomic<bool> waiter_holds(false);
        std::atomic<pid_t> waiter_thread(0);
        cond_t waiter_done;
        auto first = std::make_unique<cross_thread_mutex_t::acq_t>(&mutex);
        auto second = std::make_unique<cross_thread_mutex_t::acq_t>(&mutex);
        auto third = std::make_unique<cross_thread_mutex_t::acq_t>(&mutex);
        const threadnum_t home = get_thread_id();
        coro_t::spawn_sometime([&] {
          {
            on_thread_t on_thread(0);
            waiter_thread = test_support::current_thread_id();
            cross_thread_mutex_t::acq_t acq(&mutex);
            waiter_holds = true;
          }
          waiter_done.pulse();
        });
        cond_t never;
        // Until the waiter has queued at the lock on thread 0: that thread then has nothing left to do and sleeps.
        for (int waited_ms = 0; waited_ms < 10000 && waiter_thread.load() == 0; ++waited_ms) {
          sleep_interruptible(1, &never);
        }
        EXPECT_TRUE(waiter_thread.load() != 0 && test_support::wait_until_asleep(waiter_thread.load()));
        third.reset();
        second.reset();
        sleep_interruptible(20, &never);
        EXPECT_FALSE(waiter_holds.load());
        first.reset();
        waiter_done.wait_lazily_unordered();
        EXPECT_TRUE(waiter_holds.load());
        EXPECT_EQ(home, get_thread_id());
      },
      2);
}

TEST(CrossThreadMutexTest, RelockingANonRecursiveMutexCrashes) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              cross_thread_mutex_t mutex(false);
              cross_thread_mutex_t::acq_t first(&mutex);
              cross_thread_mutex_t::acq_t second(&mutex);
            },
            1);
      },
      "Guarantee failed: [locked_count == 0 || is_recursive] Deadlock detected. A coroutine "
      "tried to acquire a mutex which it is already holding."));
}

}  // namespace cross_thread_mutex_test
}  // namespace
