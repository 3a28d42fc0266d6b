// The advisory lock of an open file: one open of a file holds it at a time (two opens in one process are as apart
// as two processes), and closing the holder frees it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "disk/linux_file.hpp"
#include "runtime/thread_pool.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace linux_file_lock_test {

std::unique_ptr<file_t> open_or_fail(const std::string &path, disk_io_service_t *service) {
  std::unique_ptr<file_t> file;
  EXPECT_NE(file_open_result_t::ERROR, open_file(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE, service, &file).outcome);
  return file;
}

TEST(LinuxFileLockTest, OneOpenOfAFileHoldsTheLockUntilItCloses) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/metadata";
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 1);
        std::unique_ptr<file_t> first = open_or_fail(path, &service);
        std::unique_ptr<file_t> second = open_or_fail(path, &service);
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);

        EXPECT_TRUE(first->coop_lock_and_check());
        EXPECT_TRUE(first->coop_lock_and_check());
        EXPECT_FALSE(second->coop_lock_and_check());
        EXPECT_FALSE(second->coop_lock_and_check());

        first.reset();
        EXPECT_TRUE(second->coop_lock_and_check());
        std::unique_ptr<file_t> later = open_or_fail(path, &service);
        EXPECT_FALSE(later->coop_lock_and_check());
      },
      1);
}

}  // namespace linux_file_lock_test
}  // namespace
