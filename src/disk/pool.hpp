#pragma once
// The bottom stage of the disk stack: the record every disk action is built on, and pool_diskmgr_t, which pulls
// actions from the stage above and performs them (positional read or write, data sync, change of the end of file) on
// the blocking threads of a pool it shares with the stacks of other threads, reporting each one back up on the
// stack's home thread.

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <functional>
#include <vector>

#include "base/time.hpp"
#include "core/concurrency/queue/passive_producer.hpp"
#include "runtime/blocker_pool.hpp"

class pool_diskmgr_t;

// The blocking calls of the actions, for work of its own on the blocking threads.
// Flushes the file's data to the device: 0, or the error number after a warning in the log.
int flush_file(int fd);
// Transfers the whole of the buffers, one after the other from offset, call after call until done: the byte count,
// or the negated error number. Several buffers go in one gathered call, what is left of one in a plain call. A call
// that moves nothing means the disk is full (write) or the file ends before the range does (read).
int64_t transfer_all(bool is_read, int fd, const iovec *bufs, size_t n_bufs, int64_t offset);

// The number of blocking threads of a pool must stay below this.
constexpr int MAXIMUM_MAX_CONCURRENT_IO_REQUESTS = 1000000;

class pool_diskmgr_action_t : public blocker_pool_t::job_t {
 public:
  enum action_type_t { ACTION_READ = 0, ACTION_WRITE = 1, ACTION_RESIZE = 2, ACTION_SYNC = 3 };

  pool_diskmgr_action_t();

  void make_read(int fd, void *buf, size_t count, int64_t offset);
  // With sync_before, a data sync of the file comes first; with sync_after, one comes last.
  void make_write(int fd, const void *buf, size_t count, int64_t offset, bool sync_before, bool sync_after);
  // A gathered write: the buffers one after the other from offset, in one action.
  void make_writev(int fd, std::vector<iovec> &&bufs, int64_t offset);
  // The new size is the action's offset; the change is new size minus old size.
  void make_resize(int fd, int64_t old_size, int64_t new_size, bool sync_around);
  // A data sync of the file alone: the writes completed before it are durable once it completes. It moves no bytes
  // and covers no range of the file.
  void make_sync(int fd);

  bool get_is_read() const { return type_ == ACTION_READ; }
  bool get_is_resize() const { return type_ == ACTION_RESIZE; }
  int get_fd() const { return fd_; }
  // The buffers of a read or write in file order: its one buffer, or those of a gathered write.
  const iovec *get_buffers() const { return buffer_array_.empty() ? &buffer_ : buffer_array_.data(); }
  size_t get_buffer_count() const { return buffer_array_.empty() ? 1 : buffer_array_.size(); }
  // The bytes to transfer, over all buffers.
  size_t get_count() const { return buffer_.iov_len; }
  int64_t get_offset() const { return offset_; }
  int64_t get_size_change() const { return size_change_; }

  // Bytes transferred (0 for a resize), or the negated error number.
  int64_t get_io_result() const { return io_result_; }
  bool get_succeeded() const { return io_result_ == static_cast<int64_t>(buffer_.iov_len); }
  // For a read answered without going to the disk.
  void set_successful() { io_result_ = static_cast<int64_t>(buffer_.iov_len); }

  void run() override;
  void done() override;

  // While the write path's stages are timed, when the action entered the stage it is in; 0 otherwise.
  ticks_t stage_mark = 0;

 private:
  friend class pool_diskmgr_t;

  // The system calls of run().
  void perform();
  // Makes this the action of the type, with no buffers of a gathered write.
  void set(action_type_t type, int fd, iovec buffer, int64_t offset, bool sync_before, bool sync_after,
           int64_t size_change);

  pool_diskmgr_t *parent_;
  action_type_t type_;
  bool sync_before_;
  bool sync_after_;
  int fd_;
  // A gathered write's buffers; empty otherwise.
  std::vector<iovec> buffer_array_;
  // The one buffer, or for a gathered write none (null) with the length of all.
  iovec buffer_;
  int64_t offset_;
  int64_t size_change_;
  int64_t io_result_;
};

class pool_diskmgr_t : private availability_callback_t {
 public:
  // The 0 < max_concurrent_io_requests < MAXIMUM_MAX_CONCURRENT_IO_REQUESTS threads of `blocking_threads`, which
  // must outlive this stage, with at most twice that many actions handed to them at once.
  pool_diskmgr_t(iocp_event_queue_t *queue, passive_producer_t<pool_diskmgr_action_t *> *source,
                 int max_concurrent_io_requests, blocker_pool_t *blocking_threads);
  // With none of its actions at the blocking threads.
  ~pool_diskmgr_t() override;
  pool_diskmgr_t(const pool_diskmgr_t &) = delete;
  pool_diskmgr_t &operator=(const pool_diskmgr_t &) = delete;

  // The blocking threads the actions run on.
  blocker_pool_t *blocking_threads() const { return blocker_pool_; }

  // Called once per finished action, on the home thread; the action then belongs to the callee.
  std::function<void(pool_diskmgr_action_t *)> done_fun;

 private:
  friend class pool_diskmgr_action_t;

  void on_source_availability_changed() override;
  void pump();

  const int max_outstanding_;
  passive_producer_t<pool_diskmgr_action_t *> *const source_;
  blocker_pool_t *const blocker_pool_;
  blocker_pool_t::completions_t completions_;
  int n_pending_;
};
