#pragma once
// Files on the disk-manager stack: opening a data file (modes, write-through for direct mode, the open result),
// linux_file_t with its cached size and growth policy, and the fatal report for a file that cannot be opened.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/os/io_utils.hpp"
#include "disk/blocking_file.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "disk/disk_io_service.hpp"
#include "disk/file.hpp"

// Open modes, combined with or.
enum { OPEN_READ = 1, OPEN_WRITE = 2, OPEN_CREATE = 4, OPEN_TRUNCATE = 8 };

struct file_open_result_t {
  // BUFFERED_DIRECT_FAILED: opened buffered because direct I/O was refused.
  enum outcome_t { DIRECT = 0, BUFFERED = 1, BUFFERED_DIRECT_FAILED = 2, ERROR = 3 };

  file_open_result_t(outcome_t outcome_, int errsv_) : outcome(outcome_), errsv(errsv_) {}

  outcome_t outcome;
  // The error number of a failed open, 0 otherwise.
  int errsv;
};

class linux_file_t : public file_t {
 public:
  // Takes over fd. Built on an event-loop thread, the file has a default account (priority 1, unlimited);
  // elsewhere every read and write must name an account. A file opened for direct mode writes through to the
  // device (direct).
  linux_file_t(int fd, int64_t file_size, linux_disk_manager_t *disk_manager, bool direct);
  // Waits until every resize has completed. Reads and writes must have completed before.
  ~linux_file_t() override;

  int64_t get_file_size() override { return file_size_; }
  void set_file_size(int64_t new_size) override;
  void set_file_size_at_least(int64_t size) override;

  void read_async(int64_t offset, size_t length, void *buf, file_account_t *account,
                  linux_iocallback_t *callback) override;
  // A small write with no sync of a buffered file, made on the thread of its disk stack with nothing earlier in
  // its way, is written at once and tells the callback before it returns; so is such a gathered write.
  void write_async(int64_t offset, size_t length, const void *buf, file_account_t *account,
                   linux_iocallback_t *callback, sync_mode_t sync_mode) override;
  void writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                    linux_iocallback_t *callback) override;
  void sync_async(file_account_t *account, linux_iocallback_t *callback) override;
  void fill_ahead(int64_t offset, int64_t length) override;

  void *create_account(int32_t priority, int32_t outstanding_requests_limit) override;
  void destroy_account(void *account) override;

  bool self_check() override { return true; }

  blocking_file_t *blocking_calls() override { return &blocking_; }

  // flock on the descriptor; the lock goes when the file is closed.
  bool coop_lock_and_check() override;

 private:
  lazy_disk_account_t *get_account(file_account_t *account) const;

  scoped_fd_t fd_;
  int64_t file_size_;
  linux_disk_manager_t *const disk_manager_;
  // Its writes reach the device before they return, so none of them is made on an event-loop thread.
  const bool direct_;
  blocking_file_t blocking_;
  std::unique_ptr<file_account_t> default_account_;
  // The zeros written ahead go through it one piece at a time.
  std::unique_ptr<file_account_t> fill_account_;
  auto_drainer_t drainer_;
};

// On success *file_out holds the open file (replacing what it held); on failure it is left alone, the error is
// logged and the result is ERROR with the error number. Creating a file also syncs the directory that holds it.
file_open_result_t open_file(const std::string &path, int mode, disk_io_service_t *service,
                             std::unique_ptr<file_t> *file_out);

// For callers whose open failed: reports the user error naming the file and the error and ends the process with
// exit status 1.
[[noreturn]] void report_inaccessible_file(const std::string &path, const file_open_result_t &open_res);
