// The semaphore of the worker set over plain values: the last value given back is the next taken, waiters on any
// thread are served in the order they came, a waiter that gives up is skipped, and the set waits for its values
// before it goes.

#include "extproc/cross_thread_semaphore.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "arch/runtime/thread_pool.hpp"
#include "arch/timing.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/cross_thread_signal.hpp"
#include "concurrency/pmap.hpp"

namespace {

// Sleeps without an interruptor.
void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

typedef cross_thread_semaphore_t<int> int_set_t;

TEST(CrossThreadSemaphore, TheLastValueGivenBackIsTheNextTaken) {
  run_in_thread_pool(
      [] {
        int_set_t set(3, 0);
        int *a = set.acquire(nullptr);
        int *b = set.acquire(nullptr);
        int *c = set.acquire(nullptr);
        EXPECT_EQ(3u, std::set<int *>({a, b, c}).size());
        set.release(b);
        set.release(a);
        EXPECT_EQ(a, set.acquire(nullptr));
        EXPECT_EQ(b, set.acquire(nullptr));
        set.release(a);
        set.release(b);
        set.release(c);
      },
      1);
}

TEST(CrossThreadSemaphore, WaitersOnEveryThreadAreServedInTurn) {
  run_in_thread_pool(
      [] {
        int_set_t set(1, 0);
        int *held = set.acquire(nullptr);
        std::vector<int> order;
        std::vector<threadnum_t> served_on;
        cond_t all_done;
        int done = 0;
        const int waiters = 4;
        for (int i = 0; i < waiters; ++i) {
          coro_t::spawn_sometime([&, i] {
            on_thread_t thread(static_cast<threadnum_t>(i % get_thread_count()));
            // Waiters queue one after another, every 20 ms.
            nap(20 * (i + 1));
            int *v = set.acquire(nullptr);
            order.push_back(i);
            served_on.push_back(get_thread_id());
            nap(5);
            set.release(v);
            if (++done == waiters)
              all_done.pulse();
          });
        }
        nap(150);
        set.release(held);
        all_done.wait_lazily_unordered();
        EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), order);
        for (int i = 0; i < waiters; ++i)
          EXPECT_EQ(i % get_thread_count(), served_on[i]);
      },
      3);
}

TEST(CrossThreadSemaphore, AWaiterThatGivesUpIsSkipped) {
  run_in_thread_pool(
      [] {
        int_set_t set(1, 0);
        int *held = set.acquire(nullptr);
        cond_t interruptor;
        bool first_interrupted = false;
        int *second_got = nullptr;
        cond_t first_ended, second_ended;
        // Every signal is used on its own thread: a waiter sees the interruptor through a relay to its thread and is
        // back here before it pulses, so that no coroutine is still on its way home when the pool stops.
        coro_t::spawn_sometime([&] {
          {
            cross_thread_signal_t interruptor_there(&interruptor, threadnum_t(1));
            on_thread_t thread(1);
            try {
              set.acquire(&interruptor_there);
            } catch (const interrupted_exc_t &) {
              first_interrupted = true;
            }
          }
          first_ended.pulse();
        });
        coro_t::spawn_sometime([&] {
          {
            on_thread_t thread(2);
            nap(20);
            second_got = set.acquire(nullptr);
          }
          second_ended.pulse();
        });
        nap(60);
        interruptor.pulse();
        first_ended.wait_lazily_unordered();
        EXPECT_TRUE(first_interrupted);
        set.release(held);
        second_ended.wait_lazily_unordered();
        EXPECT_EQ(held, second_got);
        set.release(second_got);
        // Back in the set: taken at once.
        EXPECT_EQ(held, set.acquire(nullptr));
        set.release(held);
      },
      3);
}

TEST(CrossThreadSemaphore, AValueReleasedAsItsWaiterGivesUpReturnsToTheSet) {
  run_in_thread_pool(
      [] {
        // Many rounds of a release and an interruption at the same moment: the value always comes back.
        int_set_t set(1, 0);
        for (int round = 0; round < 50; ++round) {
          int *held = set.acquire(nullptr);
          cond_t interruptor, ended;
          coro_t::spawn_sometime([&] {
            {
              cross_thread_signal_t interruptor_there(&interruptor, threadnum_t(1));
              on_thread_t thread(1);
              try {
                int *v = set.acquire(&interruptor_there);
                set.release(v);
              } catch (const interrupted_exc_t &) {
              }
            }
            ended.pulse();
          });
          nap(2);
          set.release(held);
          interruptor.pulse();
          ended.wait_lazily_unordered();
          // The one value is back, whoever got it.
          signal_timer_t limit;
          limit.start(2000);
          int *again = set.acquire(&limit);
          set.release(again);
        }
      },
      2);
}

TEST(CrossThreadSemaphore, DestructionWaitsForEveryValue) {
  run_in_thread_pool(
      [] {
        auto set = std::make_unique<int_set_t>(2, 7);
        int_set_t *raw = set.get();
        int *held = set->acquire(nullptr);
        EXPECT_EQ(7, *held);
        bool released = false;
        coro_t::spawn_sometime([&] {
          nap(50);
          released = true;
          raw->release(held);
        });
        set.reset();
        EXPECT_TRUE(released);
      },
      1);
}

}  // namespace
