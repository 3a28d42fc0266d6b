// The tests' child-process helper: a child that ends in time is not reported as timed out (one that runs past its
// limit is the subject of child_time_limit_test.cc), and the child's peak resident memory comes back with it.

#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {
namespace child_process_test {

TEST(ChildProcess, AChildThatEndsInTimeIsNotTimedOut) {
  const test_support::child_result_t r =
      test_support::run_in_child([] { fprintf(stdout, "done\n"); }, std::chrono::seconds(60));
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("done\n", r.out);
}

TEST(ChildProcess, ThePeakResidentMemoryOfTheChildIsReported) {
  constexpr size_t BYTES = 96 << 20;
  const test_support::child_result_t small = test_support::run_in_child([] {}, std::chrono::seconds(60));
  const test_support::child_result_t large = test_support::run_in_child(
      [] {
        // Every page touched, and the block seen outside, so that no optimizer takes the memory away.
        std::unique_ptr<char[]> block(new char[BYTES]);
        volatile char *pages = block.get();
        for (size_t i = 0; i < BYTES; i += 4096) pages[i] = 1;
        fprintf(stdout, "%p\n", static_cast<void *>(block.get()));
      },
      std::chrono::seconds(60));
  EXPECT_GT(small.max_rss_kib, 0);
  EXPECT_GE(large.max_rss_kib, small.max_rss_kib + static_cast<long>(BYTES / 1024) / 2);
}

}  // namespace child_process_test
}  // namespace
