// Tests of the coroutine mutex: first come, first served hand-over, eager release, and the acquirer's reset.

#include "core/concurrency/mutex.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace mutex_test {

// The single-thread pool makes the log depend only on the order in which coroutines are scheduled,
// so one exact sequence can be expected.
TEST(MutexTest, ReleaseHandsOverToTheOldestWaiterAndNewcomersQueueBehind) {
  std::vector<std::string> log;
  run_in_thread_pool(
      [&] {
        mutex_t mutex;
        auto holder = std::make_unique<mutex_t::acq_t>(&mutex, false);
        for (const char *name : {"w1", "w2", "w3"}) {
          // Each coroutine runs at once up to its blocked acquisition, so the line forms in loop
          // order. The name is captured by value because the loop variable is gone when the
          // coroutine resumes.
          coro_t::spawn_now_dangerously([&, name] {
            mutex_t::acq_t acq(&mutex, false);
            log.push_back(name);
            // Yielding while holding the mutex gives the others a turn in which a wrong hand-over
            // would show up in the log.
            coro_t::yield();
          });
        }
        EXPECT_TRUE(log.empty());
        holder.reset();
        // Handed over, not freed: a coroutine that comes now must not overtake the waiters.
        EXPECT_TRUE(mutex.is_locked());
        coro_t::spawn_now_dangerously([&] {
          mutex_t::acq_t acq(&mutex, false);
          log.push_back("newcomer");
        });
        // Still empty after the release: w1 owns the mutex but has only been scheduled, and the
        // newcomer blocked behind w3.
        EXPECT_TRUE(log.empty());
        while (log.size() < 4) coro_t::yield();
        while (mutex.is_locked()) coro_t::yield();
      },
      1);
  EXPECT_EQ((std::vector<std::string>{"w1", "w2", "w3", "newcomer"}), log);
}

TEST(MutexTest, EagerReleaseRunsTheNextHolderBeforeReturning) {
  for (bool eager : {true, false}) {
    std::vector<std::string> log;
    run_in_thread_pool(
        [&] {
          mutex_t mutex;
          co_lock_mutex(&mutex);
          coro_t::spawn_now_dangerously([&] {
            mutex_t::acq_t acq(&mutex, false);
            log.push_back("waiter holds");
          });
          // With eager true the waiter runs inside this call and logs first; with false it runs
          // only when the loop below yields.
          unlock_mutex(&mutex, eager);
          log.push_back("releaser continues");
          while (mutex.is_locked()) coro_t::yield();
        },
        1);
    if (eager) {
      EXPECT_EQ((std::vector<std::string>{"waiter holds", "releaser continues"}), log);
    } else {
      EXPECT_EQ((std::vector<std::string>{"releaser continues", "waiter holds"}), log);
    }
  }
}

TEST(MutexTest, ResetReleasesTheHeldMutexAndTakesTheGivenOne) {
  run_in_thread_pool(
      [] {
        mutex_t a, b;
        mutex_t::acq_t acq;
        EXPECT_FALSE(a.is_locked());
        acq.reset(&a, false);
        EXPECT_TRUE(a.is_locked());
        // Resetting an acquirer that already holds a mutex gives that one up, so a is free and
        // only b stays locked.
        acq.reset(&b, false);
        EXPECT_FALSE(a.is_locked());
        EXPECT_TRUE(b.is_locked());
        acq.reset();
        EXPECT_FALSE(b.is_locked());
        {
          mutex_t::acq_t scoped(&a, false);
          EXPECT_TRUE(a.is_locked());
        }
        EXPECT_FALSE(a.is_locked());
      },
      1);
}

}  // namespace mutex_test
}  // namespace
