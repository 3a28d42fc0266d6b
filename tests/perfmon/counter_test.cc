// The plain counter and its scoped step, over several threads.

#include "perfmon/counter.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "perfmon_test_util.hpp"

namespace {
namespace counter_test {

using perfmon_test::gather_json;
using perfmon_test::on_thread;

TEST(PerfmonCounterTest, ReportsTheSumOverThreads) {
  run_in_thread_pool(
      [] {
        perfmon_counter_t counter;
        EXPECT_EQ("0", gather_json(&counter));
        on_thread(0, [&] { counter.get() += 3; });
        on_thread(1, [&] { --counter.get(); });
        EXPECT_EQ("2", gather_json(&counter));
        // A thread may hold a negative count of its own.
        on_thread(2, [&] { counter.get() -= 5; });
        EXPECT_EQ("-3", gather_json(&counter));
      },
      2);
}

TEST(PerfmonCounterTest, AStepCountsForItsLifetimeEvenAcrossAMove) {
  run_in_thread_pool(
      [] {
        perfmon_counter_t counter;
        std::optional<perfmon_counter_step_t> step;
        on_thread(0, [&] { step.emplace(&counter); });
        EXPECT_EQ("1", gather_json(&counter));
        on_thread(1, [&] {
          perfmon_counter_step_t nested(&counter);
          EXPECT_EQ("2", gather_json(&counter));
          // Ended on another thread than the one that began it.
          step.reset();
        });
        EXPECT_EQ("0", gather_json(&counter));
      },
      2);
}

}  // namespace counter_test
}  // namespace
