#pragma once
// The storage engine's view of a disk file: asynchronous reads and writes at 64-bit offsets, each charged to an I/O
// account and reported to a completion callback on the issuing thread, and a cached size that resizes change at
// once.

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <vector>

#include "disk/io_callback.hpp"

class blocking_file_t;
class file_account_t;

class file_t {
 public:
  // A data sync of the file before the write makes every write completed earlier durable first; one after it
  // makes the write durable too.
  enum sync_mode_t { NO_SYNC = 0, SYNC_BEFORE_AND_AFTER = 1, SYNC_BEFORE = 2 };

  virtual ~file_t() {}

  virtual int64_t get_file_size() = 0;
  // Returns without waiting for the resize; the new size is the file's size from now on.
  virtual void set_file_size(int64_t new_size) = 0;
  // Grows the file in steps of about an eighth of its size until it holds at least `size` bytes.
  virtual void set_file_size_at_least(int64_t size) = 0;

  // A null account means the file's default account.
  virtual void read_async(int64_t offset, size_t length, void *buf, file_account_t *account,
                          linux_iocallback_t *callback) = 0;
  virtual void write_async(int64_t offset, size_t length, const void *buf, file_account_t *account,
                           linux_iocallback_t *callback, sync_mode_t sync_mode) = 0;
  // The buffers written one after the other from offset, in one action; a failure ends the process.
  virtual void writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                            linux_iocallback_t *callback) = 0;
  // A data sync of the file: every write that completed before the call is durable once the callback is called.
  virtual void sync_async(file_account_t *account, linux_iocallback_t *callback) = 0;
  // Writes zeros over a range inside the file that nothing uses yet and that will be written soon, so that those
  // writes land on blocks the file system has already allocated and a sync after them changes no file system
  // metadata. Later reads and writes of the range come after it. Returns at once; a file may do nothing.
  virtual void fill_ahead(int64_t offset, int64_t length) {
    (void)offset;
    (void)length;
  }

  // A limit of -1 means unlimited. Any thread.
  virtual void *create_account(int32_t priority, int32_t outstanding_requests_limit) = 0;
  // Returns at once; the account goes once its outstanding actions are done.
  virtual void destroy_account(void *account) = 0;

  virtual bool self_check() = 0;

  // Blocking calls on the file for a loop of one's own on its disk stack's blocking threads; null where the file
  // has none. They stay valid as long as the file.
  virtual blocking_file_t *blocking_calls() { return nullptr; }

  // Takes an exclusive advisory lock on this open file without waiting, against every other open of the file (in
  // this process or another). True when this open file holds the lock now, also when it already did; false when
  // another open file holds it, or the lock could not be taken.
  virtual bool coop_lock_and_check() = 0;
};

// An I/O account of one file, for the account's lifetime.
class file_account_t {
 public:
  static constexpr int32_t UNLIMITED_OUTSTANDING_REQUESTS = -1;

  file_account_t(file_t *parent, int32_t priority, int32_t outstanding_requests_limit = UNLIMITED_OUTSTANDING_REQUESTS)
      : parent_(parent), account_(parent->create_account(priority, outstanding_requests_limit)) {}
  ~file_account_t() { parent_->destroy_account(account_); }
  file_account_t(const file_account_t &) = delete;
  file_account_t &operator=(const file_account_t &) = delete;

  void *get_account() const { return account_; }

 private:
  file_t *const parent_;
  void *const account_;
};
