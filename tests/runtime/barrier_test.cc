// Tests of the thread barrier: each cycle releases its threads only when all have arrived, cycle after cycle.

#include "runtime/barrier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace barrier_test {

// Three threads pass one barrier many times. Each counts its arrival for the cycle before waiting and, once
// released, checks that all three have arrived; the last thread is slow in the first cycles, so that an early
// release would show there, and the later cycles follow each other quickly, so that a waiter still leaving one
// cycle meets the arrivals of the next.
TEST(ThreadBarrierTest, ReleasesEachCycleOnlyWhenAllHaveArrived) {
  constexpr int num_threads = 3;
  constexpr int cycles = 500;
  thread_barrier_t barrier(num_threads);
  std::vector<std::atomic<int>> arrived(cycles);
  std::atomic<int> early_releases{0};

  auto run = [&](int thread_index) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
      if (thread_index == num_threads - 1 && cycle < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      arrived[cycle].fetch_add(1);
      barrier.wait();
      if (arrived[cycle].load() != num_threads) {
        early_releases.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < num_threads; ++i) {
    threads.emplace_back(run, i);
  }
  for (std::thread &t : threads) {
    t.join();
  }
  EXPECT_EQ(0, early_releases.load());
}

TEST(ThreadBarrierTest, NoParticipantsIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with([] { thread_barrier_t barrier(0); }, "Guarantee failed: [num_workers > 0] "));
}

}  // namespace barrier_test
}  // namespace
