// The default cache budget and the warnings about a chosen one.

#include "server_config/cache_size.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/logger.hpp"
#include "support/child_process.hpp"

namespace {
namespace cache_size_test {

const uint64_t mib = 1048576;
const uint64_t gib = 1024 * mib;

TEST(CacheSizeTest, DefaultFromAvailableMemory) {
  struct case_t {
    uint64_t avail;
    uint64_t expected;
  };
  const case_t cases[] = {
      {0, 104857600},  // less than the reserve
      {512 * mib, 104857600},
      {gib, 104857600},              // nothing left after the reserve
      {gib + 200 * mib, 104857600},  // half of what is left is 100 MiB exactly
      {gib + 200 * mib + 2, 104857601},
      {gib + 300 * mib, 157286400},
      {gib + 300 * mib + 1, 157286400},  // halving rounds down
      {3 * gib - 4, 1073741822},         // just under the cap, halved
      {3 * gib, 1073741823},             // 2 GiB left: capped first
      {8 * gib, 1073741823},
      {UINT64_MAX, 1073741823},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(get_default_total_cache_size(c.avail), c.expected) << c.avail;
  }
}

TEST(CacheSizeTest, MaximumAndMachineDefault) {
  EXPECT_EQ(get_max_total_cache_size(), 2147483647u);
  const uint64_t d = get_default_total_cache_size();
  EXPECT_GE(d, 104857600u);
  EXPECT_LE(d, 1073741823u);
  EXPECT_GT(get_avail_mem_size(), 0u);
}

TEST(CacheSizeTest, Warnings) {
  const std::string larger = "warn: Cache size is larger than available memory.\n";
  const std::string low = "warn: Cache size is very low and may impact performance.\n";
  auto overhead = [](uint64_t avail) {
    return "warn: Cache size does not leave much memory for server and query overhead (available memory: " +
           std::to_string(avail >> 20) + " MB).\n";
  };
  struct case_t {
    uint64_t cache;
    uint64_t avail;
    std::string expected;
  };
  const case_t cases[] = {
      {200 * mib, 4 * gib, ""},
      {200 * mib, 200 * mib + gib, ""},  // exactly 1 GiB to spare
      {200 * mib, 200 * mib + gib - 1, overhead(200 * mib + gib - 1)},
      {2 * gib, 2 * gib, overhead(2 * gib)},  // equal is not larger
      {2 * gib, 2 * gib - 1, larger},
      {104857600, 8 * gib, low},
      {104857601, 8 * gib, ""},
      {0, 8 * gib, low},
      {104857600, 104857599, larger + low},
      {104857600, 512 * mib, overhead(512 * mib) + low},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::to_string(c.cache) + " of " + std::to_string(c.avail));
    const test_support::child_result_t r = test_support::run_in_child([&] {
      // The warnings go to the log file as well; give them one.
      const std::string log_file = testing::TempDir() + "cache_size_test_log_" + std::to_string(getpid());
      install_fallback_log_writer(log_file);
      log_warnings_for_total_cache_size(c.cache, c.avail);
      std::remove(log_file.c_str());
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace cache_size_test
}  // namespace
