// Tests of pmap: every index once, started in order and run in parallel, the last in the caller's coroutine, and the
// range checks.

#include "core/concurrency/pmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace pmap_test {

TEST(PmapTest, RunsEveryIndexInParallelStartingInOrder) {
  std::vector<std::string> log;
  run_in_thread_pool(
      [&] {
        coro_t *caller = coro_t::self();
        std::vector<coro_t *> runner(8, nullptr);
        pmap(3, 8, [&](int64_t i) {
          runner[i] = coro_t::self();
          log.push_back("start " + std::to_string(i));
          coro_t::yield();
          log.push_back("end " + std::to_string(i));
        });
        // pmap returned only after every call ended.
        EXPECT_EQ(10u, log.size());
        EXPECT_EQ(caller, runner[7]);
        for (int i = 3; i < 7; ++i) EXPECT_NE(caller, runner[i]) << i;
      },
      1);
  ASSERT_EQ(10u, log.size());
  // Each call ran until its first wait before the next one started; none ended before all had started.
  for (int i = 0; i < 5; ++i) EXPECT_EQ("start " + std::to_string(i + 3), log[i]);
  for (int i = 5; i < 10; ++i) EXPECT_EQ(0u, log[i].find("end ")) << log[i];
}

TEST(PmapTest, CallsMayMoveToOtherThreadsAndComeBack) {
  std::vector<int> ran_on(6, -2);
  run_in_thread_pool(
      [&] {
        const threadnum_t home = get_thread_id();
        pmap(6, [&](int64_t i) {
          on_thread_t on_thread(static_cast<threadnum_t>(i % get_thread_count()));
          coro_t::yield();
          ran_on[i] = get_thread_id();
        });
        EXPECT_EQ(home, get_thread_id());
      },
      2);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2}), ran_on);
}

TEST(PmapTest, EmptyAndSingleIndexRanges) {
  run_in_thread_pool(
      [] {
        int calls = 0;
        pmap(4, 4, [&](int64_t) { ++calls; });
        pmap(0, [&](int64_t) { ++calls; });
        EXPECT_EQ(0, calls);
        coro_t *caller = coro_t::self();
        pmap(5, 6, [&](int64_t i) {
          EXPECT_EQ(5, i);
          EXPECT_EQ(caller, coro_t::self());
          ++calls;
        });
        EXPECT_EQ(1, calls);
      },
      1);
}

TEST(PmapTest, BadRangesCrash) {
  struct case_t {
    int64_t begin, end;
    const char *message;
  };
  for (const case_t &c : {case_t{5, 4, "Guarantee failed: [begin <= end] "},
                          case_t{-1, 3, "Guarantee failed: [begin >= 0] "}}) {
    EXPECT_TRUE(test_support::stops_with([&] { pmap(c.begin, c.end, [](int64_t) {}); }, c.message));
  }
}

}  // namespace pmap_test
}  // namespace
