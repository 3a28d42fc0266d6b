// Thread identity helpers: the database-thread allocator and scoped moves to another thread.

#include "runtime/threading.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace threading_test {

// With 3 workers there are 4 threads and 3 database threads.
void on_four_threads(const std::function<void()> &fn) { run_in_thread_pool(fn, 3); }

std::vector<threadnum_t> allocate(thread_allocator_t *allocator, int n,
                                  std::vector<std::unique_ptr<thread_allocation_t>> *out) {
  std::vector<threadnum_t> chosen;
  for (int i = 0; i < n; ++i) {
    out->emplace_back(new thread_allocation_t(allocator));
    chosen.push_back(out->back()->get_thread());
  }
  return chosen;
}

TEST(ThreadAllocatorTest, ChoosesTheLeastUsedThreadAndAsksTheTieBreakOnEqualCounts) {
  on_four_threads([] {
    EXPECT_EQ(3, get_num_db_threads());
    const struct {
      bool answer;
      std::vector<threadnum_t> expected;
    } cases[] = {
        // Never taking the candidate: the lowest-numbered of the least used.
        {false, {0, 1, 2, 0}},
        // Always taking it: the highest-numbered of the least used.
        {true, {2, 1, 0, 2}},
    };
    for (const auto &c : cases) {
      std::vector<std::pair<threadnum_t, threadnum_t>> asked;
      thread_allocator_t allocator([&](threadnum_t candidate, threadnum_t current) {
        asked.emplace_back(candidate, current);
        return c.answer;
      });
      std::vector<std::unique_ptr<thread_allocation_t>> allocations;
      EXPECT_EQ(c.expected, allocate(&allocator, 4, &allocations));
      // The first choice compared every candidate with the choice so far.
      ASSERT_GE(asked.size(), 2u);
      EXPECT_EQ(1, asked[0].first);
      EXPECT_EQ(0, asked[0].second);
      EXPECT_EQ(2, asked[1].first);
      EXPECT_EQ(c.answer ? 1 : 0, asked[1].second);
      allocations.clear();
    }
  });
}

TEST(ThreadAllocatorTest, AReleasedThreadBecomesTheFirstChoiceAgain) {
  on_four_threads([] {
    thread_allocator_t allocator([](threadnum_t, threadnum_t) { return false; });
    std::vector<std::unique_ptr<thread_allocation_t>> allocations;
    EXPECT_EQ((std::vector<threadnum_t>{0, 1, 2, 0, 1}), allocate(&allocator, 5, &allocations));
    allocations[1].reset();  // uses of threads 0, 1, 2: 2, 1, 1
    allocations[2].reset();  // 2, 1, 0
    EXPECT_EQ((std::vector<threadnum_t>{2, 1}), allocate(&allocator, 2, &allocations));
    allocations.clear();
  });
}

// A store's home counts as many uses, so the ordinary allocations fill the other threads first; client
// connections go round every thread, the homes included.
TEST(ThreadAllocatorTest, StoreHomesWeighAsManyUsesAndClientConnectionsGoRoundEveryThread) {
  run_in_thread_pool(
      [] {
        ASSERT_EQ(8, get_num_db_threads());
        thread_allocator_t allocator([](threadnum_t, threadnum_t) { return false; });
        std::vector<std::unique_ptr<thread_allocation_t>> allocations;
        allocations.emplace_back(new thread_allocation_t(&allocator, thread_use_t::store_home));
        EXPECT_EQ(0, allocations.back()->get_thread());
        EXPECT_EQ((std::vector<threadnum_t>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}),
                  allocate(&allocator, 14, &allocations));
        // The home's uses end with it: the next allocation takes its thread.
        allocations.front().reset();
        EXPECT_EQ((std::vector<threadnum_t>{0}), allocate(&allocator, 1, &allocations));

        std::vector<threadnum_t> chosen;
        threadnum_t cursor = 6;
        for (int i = 0; i < 10; ++i) chosen.push_back(next_client_thread(&cursor));
        EXPECT_EQ((std::vector<threadnum_t>{6, 7, 0, 1, 2, 3, 4, 5, 6, 7}), chosen);
        allocations.clear();
      },
      8);
}

// The allocations of a spread (a table's stores) take every thread once, the least used first, before any takes
// one twice; where the old rule filled the threads that held fewest uses, a table that came after another and its
// store's home could leave a thread none of its stores and give two others three each.
TEST(ThreadAllocatorTest, ASpreadTakesEveryThreadOnceBeforeAnyTwice) {
  run_in_thread_pool(
      [] {
        ASSERT_EQ(4, get_num_db_threads());
        thread_allocator_t allocator([](threadnum_t, threadnum_t) { return false; });
        std::vector<std::unique_ptr<thread_allocation_t>> allocations;
        const auto table = [&]() {
          allocations.emplace_back(new thread_allocation_t(&allocator, thread_use_t::store_home));
          std::vector<threadnum_t> chosen{allocations.back()->get_thread()};
          thread_spread_t spread;
          for (int i = 0; i < 8; ++i) {
            allocations.emplace_back(new thread_allocation_t(&allocator, &spread));
            chosen.push_back(allocations.back()->get_thread());
          }
          return chosen;
        };
        // The home, then its stores two to a thread, the home's thread last in each round.
        EXPECT_EQ((std::vector<threadnum_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}), table());
        // One use more on thread 1, then a second table: its home on the least used thread, its stores again two
        // to a thread, in the order of their uses.
        EXPECT_EQ((std::vector<threadnum_t>{1}), allocate(&allocator, 1, &allocations));
        EXPECT_EQ((std::vector<threadnum_t>{2, 3, 1, 0, 2, 3, 1, 0, 2}), table());
        allocations.clear();
      },
      4);
}

TEST(ThreadAllocatorTest, AnAllocatorThatOutlivesNoAllocationEndsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        on_four_threads([] {
          thread_allocation_t *leaked = nullptr;
          {
            thread_allocator_t allocator([](threadnum_t, threadnum_t) { return false; });
            leaked = new thread_allocation_t(&allocator);
          }
          delete leaked;
        });
      },
      "Guarantee failed: [a == 0] "));
}

TEST(OnThreadTest, RunsTheScopeOnTheTargetThreadAndComesBack) {
  on_four_threads([] {
    const threadnum_t home = get_thread_id();
    {
      on_thread_t on_one(1);
      EXPECT_EQ(1, get_thread_id());
      EXPECT_EQ(home, on_one.home_thread());
      {
        on_thread_t on_two(2);
        EXPECT_EQ(2, get_thread_id());
      }
      EXPECT_EQ(1, get_thread_id());
    }
    EXPECT_EQ(home, get_thread_id());

    // To the current thread: nothing travels, so a coroutine queued just before has not run yet.
    bool other_ran = false;
    coro_t::spawn_sometime([&] { other_ran = true; });
    {
      on_thread_t here(home);
      EXPECT_FALSE(other_ran);
    }
    EXPECT_FALSE(other_ran);
    coro_t::yield();
    EXPECT_TRUE(other_ran);
  });
}

}  // namespace threading_test
}  // namespace
