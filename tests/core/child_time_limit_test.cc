// The time limit of the tests' child processes: a child that hangs is killed at its limit, and the test that started
// it fails with a message that says so, whether the child hangs with its output open or after closing it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/child_process.hpp"

namespace {
namespace child_time_limit_test {

using test_support::child_result_t;

constexpr std::chrono::seconds limit{1};

[[noreturn]] void hang() {
  for (;;) pause();
}

// Runs the step and checks that it failed the test exactly once, for a child that overran the limit.
void expect_overrun_reported(const std::function<void()> &step) {
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    step();
  }
  ASSERT_EQ(1, failures.size());
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  EXPECT_NE(std::string::npos,
            std::string(failures.GetTestPartResult(0).message()).find(" was still running after 1 s: killed it"))
      << failures.GetTestPartResult(0).message();
}

TEST(ChildTimeLimitTest, AHungChildIsKilledWithWhatItHadWritten) {
  child_result_t result;
  expect_overrun_reported([&] {
    result = test_support::run_in_child(
        [] {
          printf("started\n");
          fflush(stdout);
          hang();
        },
        limit);
  });
  EXPECT_TRUE(result.signaled && result.signal_number == SIGKILL);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ("started\n", result.out);
}

TEST(ChildTimeLimitTest, AChildThatClosedItsOutputAndHangsIsKilled) {
  child_result_t result;
  expect_overrun_reported([&] {
    result = test_support::run_in_child(
        [] {
          close(1);
          close(2);
          hang();
        },
        limit);
  });
  EXPECT_TRUE(result.signaled && result.signal_number == SIGKILL);
}

}  // namespace child_time_limit_test
}  // namespace
