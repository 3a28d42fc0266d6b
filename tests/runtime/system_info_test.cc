// The machine and process readings of system_info: available memory, swap use and the host name.

#include "runtime/system_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {
namespace system_info_test {

TEST(SystemInfoTest, AvailableMemoryIsPlausible) {
  uint64_t avail = 0;
  ASSERT_EQ(os_available_memory(&avail), 0);
  EXPECT_GT(avail, 0u);
  const uint64_t total = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LE(avail, total);
}

TEST(SystemInfoTest, SwapUseOfThisProcess) {
  uint64_t swap = 1;
  const int res = os_process_swap_bytes(&swap);
  // A kernel without swap accounting gives no line; otherwise the value is a whole number of kB.
  if (res == 0) {
    EXPECT_EQ(swap % 1024, 0u);
  } else {
    EXPECT_EQ(res, ENOENT);
  }
}

TEST(SystemInfoTest, HostNameIsCutToTheLimit) {
  std::string full;
  ASSERT_EQ(os_host_name(&full, 255), 0);
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
  EXPECT_EQ(full, expected);
  for (size_t limit : {size_t(0), size_t(1), full.size() > 0 ? full.size() - 1 : size_t(0), full.size()}) {
    std::string cut;
    ASSERT_EQ(os_host_name(&cut, limit), 0) << limit;
    EXPECT_EQ(cut, full.substr(0, limit));
  }
}

}  // namespace system_info_test
}  // namespace
