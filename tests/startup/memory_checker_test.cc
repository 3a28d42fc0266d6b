// The memory checker's swap watch: one warning per episode of growing swap use, re-armed after 60 quiet checks.

#include "startup/memory_checker.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/logger.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"

namespace {
namespace memory_checker_test {

const char *const swap_warning =
    "warn: Some Quillmoor data on this server has been placed into swap memory. This may impact performance.\n";

TEST(MemoryCheckerTest, WarnsOncePerEpisodeOfGrowingSwap) {
  const test_support::child_result_t r = test_support::run_in_child([] {
    const std::string log_file = testing::TempDir() + "memory_checker_test_log_" + std::to_string(getpid());
    install_fallback_log_writer(log_file);
    run_in_thread_pool(
        [] {
          uint64_t swap = 0;
          int probes = 0;
          memory_checker_t checker([&] {
            ++probes;
            return swap;
          });
          // The constructor queues a first check.
          while (probes == 0) coro_t::yield();

          auto checks = [&](int n, uint64_t value) {
            swap = value;
            for (int i = 0; i < n; ++i) checker.check();
          };
          auto mark = [](const char *text) { fprintf(stderr, "%s\n", text); };

          checks(3, 0);
          mark("no swap");
          checks(1, 100);
          mark("first growth");
          checks(1, 200);
          checks(1, 50);  // shrinking is quiet
          checks(1, 60);  // growth from the last reading, inside the episode: no second warning
          mark("inside episode");
          checks(59, 60);
          checks(1, 70);  // 59 quiet checks did not end the episode, and this growth restarts it
          mark("still inside");
          checks(60, 70);
          checks(1, 80);
          mark("after 60 quiet checks");
          EXPECT_EQ(probes, 1 + 3 + 1 + 1 + 1 + 1 + 59 + 1 + 60 + 1);
        },
        1);
    std::remove(log_file.c_str());
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err, "no swap\n" + std::string(swap_warning) + "first growth\ninside episode\nstill inside\n" +
                       swap_warning + "after 60 quiet checks\n");
}

}  // namespace memory_checker_test
}  // namespace
