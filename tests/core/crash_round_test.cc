// The crash round of the tests: the reports a killed writer finished reach the test, a cut writer ends with the
// cut's status, a writer or reopening child that hangs is killed at the time-out, and what went wrong is described.

#include "support/crash_round.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace crash_round_test {

using test_support::crash_round_outcome_t;
using test_support::crash_round_t;
using test_support::reporter_t;
using test_support::writer_end_t;

TEST(CrashRoundTest, AKilledWriterHandsOverEveryLineItFinished) {
  std::vector<std::string> lines;
  crash_round_t round;
  round.write = [](const reporter_t &reporter) {
    for (int n = 0;; ++n) reporter.report(std::to_string(n));
  };
  round.take = [&](const std::string &line) { lines.push_back(line); };
  round.reopen = [] { printf("reopened\n"); };
  const crash_round_outcome_t outcome = test_support::run_crash_round(
      round, writer_end_t::kill_when([&] { return lines.size() >= 100; }, std::chrono::microseconds(0)));
  EXPECT_EQ("", outcome.problem());
  EXPECT_TRUE(outcome.writer.signaled && outcome.writer.signal_number == SIGKILL);
  ASSERT_GE(lines.size(), 100u);
  for (size_t n = 0; n < lines.size(); ++n) ASSERT_EQ(std::to_string(n), lines[n]);
  EXPECT_EQ("reopened\n", outcome.reopened.out);
}

TEST(CrashRoundTest, APowerCutRoundEndsWithTheCut) {
  test_support::temp_dir_t dir;
  test_support::power_cut_plan_t plan;
  plan.cut_before = [](const test_support::file_call_info_t &call) { return call.serial == 1; };
  crash_round_t round;
  round.write = [&](const reporter_t &reporter) {
    reporter.report("before");
    const int a = os_make_directory(dir.path() + "/a");
    // The cut comes before the second call below the root: nothing after it happens.
    const int b = os_make_directory(dir.path() + "/b");
    printf("made %d %d\n", a, b);
  };
  round.take = [](const std::string &) {};
  const crash_round_outcome_t outcome = test_support::run_crash_round(round, writer_end_t::power_cut(dir.path(), plan));
  EXPECT_EQ("", outcome.problem());
  EXPECT_TRUE(outcome.cut_at_planned_call()) << outcome.writer.err;
  EXPECT_EQ("", outcome.writer.out);
}

TEST(CrashRoundTest, AHungWriterOrReopeningIsKilledAtTheTimeOutAndSaidSo) {
  crash_round_t round;
  round.write = [](const reporter_t &) { pause(); };
  round.take = [](const std::string &) {};
  round.reopen = [] { pause(); };
  crash_round_outcome_t outcome;
  // The hung reopening is a child of the tests' own helper, which also fails the test that started it.
  EXPECT_NONFATAL_FAILURE(outcome = test_support::run_crash_round(
                              round, writer_end_t::kill_when([] { return false; }, std::chrono::microseconds(0)),
                              std::chrono::seconds(1)),
                          "was still running after 1 s: killed it");
  EXPECT_TRUE(outcome.writer.timed_out);
  EXPECT_TRUE(outcome.reopened.timed_out);
  EXPECT_NE(std::string::npos, outcome.problem().find("the writer still running at the time-out")) << outcome.problem();
}

}  // namespace crash_round_test
}  // namespace
