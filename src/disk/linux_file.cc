// Files on the disk-manager stack.

#include "disk/linux_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/exclusive_files.hpp"
#include "base/os/file_calls.hpp"
#include "base/os/filesystem.hpp"
#include "disk/io_conds.hpp"
#include "runtime/thread_pool.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"

namespace {

constexpr int64_t MEGABYTE = 1024 * 1024;

// The size of an open file.
int64_t query_file_size(int fd) {
  constexpr int INVALID_FD = -1;
  guarantee(fd != INVALID_FD);
  struct stat st;
  int res = fstat(fd, &st);
  guarantee_err(res == 0, "fstat failed");
  return static_cast<int64_t>(st.st_size);
}

// Completion of a resize made by set_file_size; it keeps the file from being destroyed meanwhile.
class rs_callback_t : public linux_iocallback_t {
 public:
  rs_callback_t(auto_drainer_t::lock_t lock, int64_t new_size) : lock_(std::move(lock)), new_size_(new_size) {}

  void on_io_complete() override { delete this; }
  void on_io_failure(int errsv, int64_t, int64_t) override {
    crash("ftruncate failed.  (%s) (target size = %lli)", errno_string(errsv).c_str(),
          static_cast<long long>(new_size_));
  }

 private:
  auto_drainer_t::lock_t lock_;
  int64_t new_size_;
};

// The zeros of fill_ahead are written in pieces of this size, from one buffer that every file shares and that is
// never freed. A piece holds a blocking thread and the file's write lock while it is copied: a small one keeps the
// block and metablock writes of durable commits, queued meanwhile, from waiting long behind it. The pieces are all
// submitted at once, so that the writes of the range submitted later come after them, but go to the disk one at a
// time: together they would take as many blocking threads, each spinning for the file's write lock.
constexpr size_t FILL_PIECE = 64 * 1024;

const void *fill_zeros() {
  static const void *const zeros = calloc(1, FILL_PIECE);
  guarantee(zeros != nullptr, "Could not allocate the zeros that fill a data file ahead.");
  return zeros;
}

// Completion of one piece of fill_ahead. A piece that fails ends the process as a failed write of the file's data
// does, with the same report: a full disk or a failing device is met here first.
class fill_callback_t : public linux_iocallback_t {
 public:
  explicit fill_callback_t(auto_drainer_t::lock_t lock) : lock_(std::move(lock)) {}

  void on_io_complete() override { delete this; }

 private:
  auto_drainer_t::lock_t lock_;
};

}  // namespace

linux_file_t::linux_file_t(int fd, int64_t file_size, linux_disk_manager_t *disk_manager, bool direct)
    : fd_(fd),
      file_size_(file_size),
      disk_manager_(disk_manager),
      direct_(direct),
      blocking_(fd, disk_manager->blocking_threads()) {
  if (linux_thread_pool_t::get_thread() != nullptr) {
    default_account_.reset(new file_account_t(this, 1, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS));
    fill_account_.reset(new file_account_t(this, 1, 1));
  }
}

// The members go in the order that matters: the drainer (pending resizes and zeros written ahead), the accounts,
// the descriptor.
linux_file_t::~linux_file_t() {}

lazy_disk_account_t *linux_file_t::get_account(file_account_t *account) const {
  if (account == nullptr) {
    guarantee(default_account_ != nullptr, "A file made off the thread pool has no default account.");
    account = default_account_.get();
  }
  return static_cast<lazy_disk_account_t *>(account->get_account());
}

void linux_file_t::set_file_size(int64_t new_size) {
  rs_callback_t *callback = new rs_callback_t(drainer_.lock(), new_size);
  disk_manager_->submit_resize(fd_.get(), file_size_, new_size, get_account(nullptr), callback, true);
  file_size_ = new_size;
}

void linux_file_t::set_file_size_at_least(int64_t size) {
  if (file_size_ >= size)
    return;
  int64_t step = (size / (16 * MEGABYTE)) * (2 * MEGABYTE);
  if (step < 2 * MEGABYTE)
    step = 2 * MEGABYTE;
  if (step > 128 * MEGABYTE)
    step = 128 * MEGABYTE;
  set_file_size(((size + step - 1) / step) * step);
}

void linux_file_t::read_async(int64_t offset, size_t length, void *buf, file_account_t *account,
                              linux_iocallback_t *callback) {
  disk_manager_->submit_read(fd_.get(), buf, length, offset, get_account(account), callback);
}

void linux_file_t::write_async(int64_t offset, size_t length, const void *buf, file_account_t *account,
                               linux_iocallback_t *callback, sync_mode_t sync_mode) {
  const iovec buffer{const_cast<void *>(buf), length};
  if (sync_mode == NO_SYNC && !direct_ && disk_manager_->write_at_once(fd_.get(), &buffer, 1, offset, length)) {
    callback->on_io_complete();
    return;
  }
  disk_manager_->submit_write(fd_.get(), buf, length, offset, get_account(account), callback,
                              sync_mode != NO_SYNC, sync_mode == SYNC_BEFORE_AND_AFTER);
}

void linux_file_t::writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                                linux_iocallback_t *callback) {
  int64_t partial_offset = offset;
  for (const iovec &buf : bufs) partial_offset += static_cast<int64_t>(buf.iov_len);
  guarantee(partial_offset - offset == static_cast<int64_t>(length));
  if (!direct_ && disk_manager_->write_at_once(fd_.get(), bufs.data(), bufs.size(), offset, length)) {
    callback->on_io_complete();
    return;
  }
  // A failure ends the process through the default handler, whatever the caller's callback does with failures.
  io_forwarding_countdown_t *gathered = new io_forwarding_countdown_t(callback, 1);
  disk_manager_->submit_writev(fd_.get(), std::move(bufs), offset, get_account(account), gathered);
}

void linux_file_t::fill_ahead(int64_t offset, int64_t length) {
  guarantee(offset >= 0 && length >= 0 && offset + length <= file_size_);
  for (int64_t done = 0; done < length; done += static_cast<int64_t>(FILL_PIECE)) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(FILL_PIECE), length - done));
    disk_manager_->submit_write(fd_.get(), fill_zeros(), piece, offset + done, get_account(fill_account_.get()),
                                new fill_callback_t(drainer_.lock()), false, false);
  }
}

void linux_file_t::sync_async(file_account_t *account, linux_iocallback_t *callback) {
  disk_manager_->submit_sync(fd_.get(), get_account(account), callback);
}

void *linux_file_t::create_account(int32_t priority, int32_t outstanding_requests_limit) {
  return disk_manager_->create_account(priority, outstanding_requests_limit);
}

void linux_file_t::destroy_account(void *account) {
  disk_manager_->destroy_account(static_cast<lazy_disk_account_t *>(account));
}

bool linux_file_t::coop_lock_and_check() {
  const int errsv = os_lock_open_file(fd_.get());
  if (errsv == 0)
    return true;
  if (errsv != EWOULDBLOCK)
    logERR("Could not lock a database file: %s", errno_string(errsv).c_str());
  return false;
}

file_open_result_t open_file(const std::string &path, int mode, disk_io_service_t *service,
                             std::unique_ptr<file_t> *file_out) {
  int flags = O_CLOEXEC;
  if ((mode & OPEN_WRITE) != 0) {
    flags |= (mode & OPEN_READ) != 0 ? O_RDWR : O_WRONLY;
  } else if ((mode & OPEN_READ) != 0) {
    flags |= O_RDONLY;
  } else {
    crash("Bad file access mode.");
  }
  const bool creating = (mode & (OPEN_TRUNCATE | OPEN_CREATE)) != 0;
  if ((mode & OPEN_TRUNCATE) != 0) {
    flags |= O_CREAT | O_TRUNC;
  } else if ((mode & OPEN_CREATE) != 0) {
    flags |= O_CREAT;
  }
  // Direct mode writes through to the device; buffers and offsets need no alignment.
  const bool direct = service->get_direct_io_mode() == DIRECT_IO_MODE;
  if (direct)
    flags |= O_DSYNC;

  int fd;
  do {
    fd = file_calls().open(path.c_str(), flags, 0600);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    const int errsv = errno;
    logERR("open failed: %s: %s", path.c_str(), errno_string(errsv).c_str());
    return file_open_result_t(file_open_result_t::ERROR, errsv);
  }
  if (creating)
    flush_directory_entry(path);

  const int64_t size = query_file_size(fd);
  file_out->reset(new linux_file_t(fd, size, service->disk_manager_of_this_thread(), direct));
  return file_open_result_t(direct ? file_open_result_t::DIRECT : file_open_result_t::BUFFERED, 0);
}

void report_inaccessible_file(const std::string &path, const file_open_result_t &open_res) {
  guarantee(open_res.outcome == file_open_result_t::ERROR);
  report_user_error(
      "Inaccessible database file: \"%s\": %s\nSome possible reasons:\n- the database file couldn't be "
      "created or opened for reading and writing\n- the user which was used to start the database is "
      "not an owner of the file",
      path.c_str(), errno_string(open_res.errsv).c_str());
  exit_after_user_error();
}
