// The pool disk manager and the blocking file operations its actions perform (through the table of file calls).

#include "disk/pool.hpp"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/logger.hpp"
#include "base/os/file_calls.hpp"
#include "base/utils.hpp"
#include "perfmon/stage_times.hpp"

namespace {

// One positional transfer; -1 with errno kept on failure. Interrupted calls are retried by the caller, silently.
ssize_t positional_read(int fd, void *buf, size_t count, int64_t offset) {
  guarantee(offset >= 0);
  ssize_t res = file_calls().pread(fd, buf, count, offset);
  if (res == -1 && errno != EINTR) {
    // Logging can change errno, and transfer_all reads errno after this returns to build its
    // negated result, so the value is saved and put back.
    int errsv = errno;
    logERR("pread failed: %s\n", errno_string(errsv).c_str());
    errno = errsv;
  }
  return res;
}

ssize_t positional_write(int fd, const void *buf, size_t count, int64_t offset) {
  guarantee(offset >= 0);
  ssize_t res = file_calls().pwrite(fd, buf, count, offset);
  if (res == -1 && errno != EINTR) {
    int errsv = errno;
    logERR("pwrite failed: %s", errno_string(errsv).c_str());
    errno = errsv;
  }
  return res;
}

ssize_t positional_gathered_write(int fd, const iovec *bufs, size_t count, int64_t offset) {
  guarantee(offset >= 0);
  // One call takes at most IOV_MAX buffers. With more, the result is merely short, and
  // transfer_all goes on with the rest in its next call.
  ssize_t res = file_calls().pwritev(fd, bufs, static_cast<int>(std::min<size_t>(count, IOV_MAX)), offset);
  if (res == -1 && errno != EINTR) {
    int errsv = errno;
    logERR("pwritev failed: %s", errno_string(errsv).c_str());
    errno = errsv;
  }
  return res;
}

}  // namespace

int flush_file(int fd) {
  int res;
  // One sample spans the retries after interruptions, and a flush that fails is timed as well.
  const ticks_t start = stage_times::start();
  do {
    res = file_calls().fdatasync(fd);
  } while (res == -1 && errno == EINTR);
  stage_times::add_since(stage_times::stage_t::data_sync, start);
  if (res == -1) {
    int errsv = errno;
    logWRN("fdatasync failed: %s", errno_string(errsv).c_str());
    return errsv;
  }
  return 0;
}

namespace {

// Moves the end of file: 0, or the error number after a warning in the log.
int set_end_of_file(int fd, int64_t size) {
  int res;
  do {
    res = file_calls().ftruncate(fd, size);
  } while (res == -1 && errno == EINTR);
  if (res == -1) {
    int errsv = errno;
    logWRN("ftruncate failed: %s", errno_string(errsv).c_str());
    return errsv;
  }
  return 0;
}

}  // namespace

// Loops until the sum of the buffer lengths has moved, stepping the descriptors forward by what
// each call did. For example, a write of 4096 and 8192 bytes from offset 0 whose first call moves
// 6000 uses up the first buffer and 1904 bytes of the second; the remaining 6288 go out in a plain
// write at offset 6000. With a total of 0 no call is made and the result is 0.
int64_t transfer_all(bool is_read, int fd, const iovec *bufs, size_t n_bufs, int64_t offset) {
  // The calls consume a copy of the descriptors from the front; the action's own stay as they are.
  iovec single;
  std::vector<iovec> several;
  iovec *rest = &single;
  // A lone buffer is copied to the stack, which spares the common case an allocation.
  if (n_bufs == 1) {
    single = bufs[0];
  } else {
    several.assign(bufs, bufs + n_bufs);
    rest = several.data();
  }
  size_t n_rest = n_bufs;
  int64_t total = 0;
  for (size_t i = 0; i < n_bufs; ++i) total += static_cast<int64_t>(bufs[i].iov_len);

  int64_t transferred = 0;
  while (transferred < total) {
    // Passes over buffers that were used up or were empty from the start. Bytes are still missing
    // from the total here, so a buffer with something left lies ahead and the loop stops within
    // the array.
    while (rest->iov_len == 0) {
      ++rest;
      --n_rest;
    }
    ssize_t res;
    if (n_rest == 1) {
      res = is_read ? positional_read(fd, rest->iov_base, rest->iov_len, offset + transferred)
                    : positional_write(fd, rest->iov_base, rest->iov_len, offset + transferred);
    } else {
      // Only writes are gathered.
      guarantee(!is_read);
      res = positional_gathered_write(fd, rest, n_rest, offset + transferred);
    }
    if (res == -1) {
      // Nothing was moved, so the same call is made again with the descriptors unchanged.
      if (errno == EINTR)
        continue;
      return -static_cast<int64_t>(errno);
    }
    // A call that moves nothing would leave the loop where it was for good, so it ends as an
    // error.
    if (res == 0) {
      if (is_read) {
        logERR(
            "Failed I/O: we tried to read from behind the end of the file. Either the file got truncated, or "
            "there is a bug in Quillmoor.");
        return -EINVAL;
      }
      logERR("Failed I/O: vectored write of %lli bytes stopped after %lli bytes. Assuming we ran out of disk space.",
             static_cast<long long>(total), static_cast<long long>(transferred));
      return -ENOSPC;
    }
    transferred += res;
    for (size_t left = static_cast<size_t>(res); left > 0;) {
      const size_t taken = std::min(left, rest->iov_len);
      rest->iov_base = static_cast<char *>(rest->iov_base) + taken;
      rest->iov_len -= taken;
      left -= taken;
      // Steps on only while bytes are left to account for. A buffer finished exactly by the call
      // stays in front with length 0 for the skip above, so after the last buffer rest never
      // leaves the array.
      if (rest->iov_len == 0 && left > 0) {
        ++rest;
        --n_rest;
      }
    }
  }
  return total;
}

namespace {

// The bounds are checked before doubling, which keeps the result below 2000000 and so within an
// int. With 8 threads, 16 actions may be handed over at once.
int checked_max_outstanding(int max_concurrent_io_requests) {
  guarantee(max_concurrent_io_requests > 0);
  guarantee(max_concurrent_io_requests < MAXIMUM_MAX_CONCURRENT_IO_REQUESTS);
  return 2 * max_concurrent_io_requests;
}

}  // namespace

// A new action names no file and has no parent. One of the make_ methods has to fill it, and pump
// has to set parent_, before it runs.
pool_diskmgr_action_t::pool_diskmgr_action_t()
    : parent_(nullptr),
      type_(ACTION_READ),
      sync_before_(false),
      sync_after_(false),
      fd_(-1),
      buffer_{nullptr, 0},
      offset_(0),
      size_change_(0),
      io_result_(0) {}

// Shared by the make_ methods, so that an action used again keeps nothing of its former request.
// The array has to be emptied because get_buffers prefers it to buffer_. parent_, io_result_ and
// stage_mark are left as they were.
void pool_diskmgr_action_t::set(action_type_t type, int fd, iovec buffer, int64_t offset, bool sync_before,
                                bool sync_after, int64_t size_change) {
  type_ = type;
  sync_before_ = sync_before;
  sync_after_ = sync_after;
  fd_ = fd;
  buffer_array_.clear();
  buffer_ = buffer;
  offset_ = offset;
  size_change_ = size_change;
}

void pool_diskmgr_action_t::make_read(int fd, void *buf, size_t count, int64_t offset) {
  set(ACTION_READ, fd, iovec{buf, count}, offset, false, false, 0);
}

void pool_diskmgr_action_t::make_write(int fd, const void *buf, size_t count, int64_t offset, bool sync_before,
                                       bool sync_after) {
  set(ACTION_WRITE, fd, iovec{const_cast<void *>(buf), count}, offset, sync_before, sync_after, 0);
}

// The summed length goes into buffer_ with a null base, so get_count and get_succeeded work as for
// a single buffer.
void pool_diskmgr_action_t::make_writev(int fd, std::vector<iovec> &&bufs, int64_t offset) {
  size_t count = 0;
  for (const iovec &buf : bufs) count += buf.iov_len;
  set(ACTION_WRITE, fd, iovec{nullptr, count}, offset, false, false, 0);
  // Has to follow set, which empties the array.
  buffer_array_ = std::move(bufs);
}

// Growing a file from 4096 to 12288 bytes gives offset 12288 and change 8192; shrinking gives a
// negative change.
void pool_diskmgr_action_t::make_resize(int fd, int64_t old_size, int64_t new_size, bool sync_around) {
  set(ACTION_RESIZE, fd, iovec{nullptr, 0}, new_size, sync_around, sync_around, new_size - old_size);
}

void pool_diskmgr_action_t::make_sync(int fd) { set(ACTION_SYNC, fd, iovec{nullptr, 0}, 0, false, false, 0); }

// Books the time since stage_mark as waiting and the time in perform as running, then sets the
// mark again so that the next stage counts from the end of this one.
void pool_diskmgr_action_t::run() {
  stage_times::add_since(stage_times::stage_t::disk_waiting, stage_mark);
  const ticks_t start = stage_times::start();
  perform();
  stage_times::add_since(stage_times::stage_t::disk_running, start);
  stage_mark = stage_times::start();
}

// The first sync, the action and the last sync run in that order, with io_result_ taking the
// outcome. If the first sync fails, the action is not attempted.
void pool_diskmgr_action_t::perform() {
  if (sync_before_) {
    int err = flush_file(fd_);
    if (err != 0) {
      io_result_ = -err;
      return;
    }
  }
  switch (type_) {
    case ACTION_READ:
    case ACTION_WRITE:
      io_result_ = transfer_all(type_ == ACTION_READ, fd_, get_buffers(), get_buffer_count(), offset_);
      break;
    case ACTION_SYNC:
      io_result_ = -flush_file(fd_);
      break;
    case ACTION_RESIZE: {
      int err = set_end_of_file(fd_, offset_);
      if (err != 0) {
        io_result_ = -err;
        return;
      }
      io_result_ = 0;
      break;
    }
    default:
      unreachable("Unknown I/O action");
  }
  // Reached after a failed transfer too, but not after a failed resize. A sync error replaces the
  // result; a good sync leaves it alone.
  if (sync_after_) {
    int err = flush_file(fd_);
    if (err != 0)
      io_result_ = -err;
  }
}

// The count drops before pump, which would otherwise see no free place when the stage was full.
// done_fun comes last because the action belongs to the callee from then on, so nothing here may
// touch it afterwards.
void pool_diskmgr_action_t::done() {
  pool_diskmgr_t *parent = parent_;
  --parent->n_pending_;
  parent->pump();
  parent->done_fun(this);
}

pool_diskmgr_t::pool_diskmgr_t(iocp_event_queue_t *queue, passive_producer_t<pool_diskmgr_action_t *> *source,
                               int max_concurrent_io_requests, blocker_pool_t *blocking_threads)
    : max_outstanding_(checked_max_outstanding(max_concurrent_io_requests)),
      source_(source),
      blocker_pool_(blocking_threads),
      completions_(queue),
      n_pending_(0) {
  // The callback tells of changes, so actions already waiting are fetched here. pump uses the
  // other members, which is why this stands in the body, after they are initialized.
  if (source_->availability()->get())
    pump();
  source_->availability()->set_callback(this);
}

pool_diskmgr_t::~pool_diskmgr_t() {
  source_->availability()->unset_callback();
  // The shared threads would run them for a stack that is gone.
  guarantee(n_pending_ == 0, "A disk stack went while its actions were at the blocking threads.");
}

void pool_diskmgr_t::on_source_availability_changed() {
  if (source_->availability()->get())
    pump();
}

// Stops when the source runs dry, to be started again by the availability callback, or at the
// limit, to be started again by done.
void pool_diskmgr_t::pump() {
  while (source_->availability()->get() && n_pending_ < max_outstanding_) {
    pool_diskmgr_action_t *action = source_->pop();
    // Set before the hand-over, since done finds its stage through it.
    action->parent_ = this;
    ++n_pending_;
    blocker_pool_->do_job(action, &completions_);
  }
}
