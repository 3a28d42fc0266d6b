/*
 * Runs a test body as a coroutine on a thread pool, with a disk service and an environment that
 * opens files in one directory. The temporary-directory and child-process variants both end in the
 * same function, which builds the service and then the environment inside the pool.
 */
#include "serializer_test_util.hpp"

#include <gtest/gtest.h>

#include "disk/linux_file.hpp"
#include "runtime/thread_pool.hpp"

namespace serializer_test {

std::unique_ptr<file_t> disk_env_t::open(const std::string &name, int mode) const {
  std::unique_ptr<file_t> file;
  file_open_result_t res = open_file(path(name), mode, io_, &file);
  EXPECT_NE(file_open_result_t::ERROR, res.outcome) << path(name) << ": errno " << res.errsv;
  return file;
}

void run_with_disk(const std::function<void(disk_env_t *)> &fn, int workers) {
  // Declared outside the pool run, so the directory outlives the disk service.
  test_support::temp_dir_t dir;
  run_with_disk_in(dir.path(), fn, workers);
}

void run_with_disk_in(const std::string &dir, const std::function<void(disk_env_t *)> &fn, int workers) {
  run_in_thread_pool(
      [&] {
        disk_io_service_t io(BUFFERED_IO_MODE, 4);
        disk_env_t env(dir, &io);
        fn(&env);
      },
      workers);
}

test_support::child_result_t run_with_disk_in_child(const std::string &dir, const std::function<void(disk_env_t *)> &fn,
                                                    int workers) {
  return test_support::run_in_child([&] { run_with_disk_in(dir, fn, workers); });
}

}  // namespace serializer_test
