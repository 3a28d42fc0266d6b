#pragma once
// What the block-store tests share: a coroutine on a thread pool with a disk service and a fresh directory, and
// opening files in it.

#include <functional>
#include <memory>
#include <string>

#include "disk/disk_io_service.hpp"
#include "disk/file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace serializer_test {

class disk_env_t {
 public:
  disk_env_t(const std::string &dir, disk_io_service_t *io) : dir_(dir), io_(io) {}

  disk_io_service_t *io() const { return io_; }
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Opens (mode bits OPEN_READ, OPEN_WRITE, OPEN_CREATE, OPEN_TRUNCATE) or fails the test.
  std::unique_ptr<file_t> open(const std::string &name, int mode) const;

 private:
  std::string dir_;
  disk_io_service_t *io_;
};

// Runs fn in a coroutine on a pool of workers + 1 threads, with a buffered-I/O disk service and a temporary
// directory that is removed afterwards.
void run_with_disk(const std::function<void(disk_env_t *)> &fn, int workers = 1);

// The same in a directory that the caller owns and keeps (for a child process that may die, and for files that
// outlive one pool).
void run_with_disk_in(const std::string &dir, const std::function<void(disk_env_t *)> &fn, int workers = 1);

// run_with_disk_in in a forked child, for the steps of a crash test that must not share the test's process.
test_support::child_result_t run_with_disk_in_child(const std::string &dir, const std::function<void(disk_env_t *)> &fn,
                                                    int workers = 1);

}  // namespace serializer_test
