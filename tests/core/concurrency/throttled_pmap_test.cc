/*
 * Runs throttled_pmap over several ranges and capacities inside a thread pool, recording from
 * within the mapped function the start order, the peak number of running calls and the coroutine
 * that got the last index. A second test checks that a zero capacity or a reversed range stops the
 * process.
 */
#include "core/concurrency/throttled_pmap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace throttled_pmap_test {

TEST(ThrottledPmapTest, RunsEveryIndexOnceWithinTheCapacityInIndexOrder) {
  run_in_thread_pool(
      [] {
        struct case_t {
          int64_t begin, end, capacity;
        };
        const case_t cases[] = {{0, 0, 3}, {0, 1, 3}, {0, 10, 1}, {0, 10, 3}, {5, 25, 8}, {0, 4, 100}};
        for (const case_t &c : cases) {
          std::vector<int64_t> started;
          int running = 0, max_running = 0;
          coro_t *caller = coro_t::self();
          coro_t *last_runner = nullptr;
          throttled_pmap(
              c.begin, c.end,
              [&](int64_t i) {
                started.push_back(i);
                ++running;
                // The peak has to equal the smaller of capacity and range length: 5..25 with
                // capacity 8 gives 8, and 0..4 with capacity 100 gives 4.
                max_running = std::max(max_running, running);
                if (i == c.end - 1)
                  last_runner = coro_t::self();
                // Yielding one to three times makes calls overlap and end out of order; without a
                // yield the peak could not pass 1.
                for (int k = 0; k < 1 + i % 3; ++k) coro_t::yield();
                --running;
              },
              c.capacity);
          std::vector<int64_t> expected;
          for (int64_t i = c.begin; i < c.end; ++i) expected.push_back(i);
          EXPECT_EQ(expected, started) << c.begin << ".." << c.end;  // each once, started in order
          EXPECT_EQ(0, running);                                     // all done on return
          EXPECT_EQ(std::min(c.capacity, c.end - c.begin), max_running) << c.begin << ".." << c.end;
          // An empty range runs no call, so last_runner stays null; otherwise the last index runs
          // on the calling coroutine itself.
          if (c.begin != c.end) {
            EXPECT_EQ(caller, last_runner);
          }
        }
      },
      1);
}

TEST(ThrottledPmapTest, BadArgumentsEndTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  // Each case breaks one condition only.
  const case_t cases[] = {
      {"Guarantee failed: [capacity > 0] ",
       [] {
         throttled_pmap(
             0, 3, [](int64_t) {}, 0);
       }},
      {"Guarantee failed: [begin <= end] ",
       [] {
         throttled_pmap(
             3, 2, [](int64_t) {}, 1);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace throttled_pmap_test
}  // namespace
