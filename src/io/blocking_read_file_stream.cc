// Opening and reading the file of a blocking read stream.

#include "io/blocking_read_file_stream.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/logger.hpp"
#include "base/utils.hpp"

namespace {

constexpr int INVALID_FD = -1;

}  // namespace

bool blocking_read_file_stream_t::init(const char *path, int *errsv_out) {
  guarantee(fd_.get() == INVALID_FD);
  int fd;
  // A signal can interrupt open() before it finishes; that is no failure, so the call is repeated.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    // The real reason goes to the log alone, since callers are told EIO whatever happened.
    logWRN("open failed: %s", errno_string(errno).c_str());
    if (errsv_out != nullptr)
      *errsv_out = EIO;
    return false;
  }
  fd_.reset(fd);
  if (errsv_out != nullptr)
    *errsv_out = 0;
  return true;
}

int64_t blocking_read_file_stream_t::read(void *p, int64_t n) {
  guarantee(fd_.get() != INVALID_FD);
  ssize_t res;
  do {
    res = ::read(fd_.get(), p, n);
  } while (res == -1 && errno == EINTR);
  if (res == -1) {
    logERR("read failed: %s", errno_string(errno).c_str());
    // Set after logging, which may itself change errno.
    errno = EIO;
    return -1;
  }
  // May be fewer than n bytes, so callers needing an exact amount must loop.
  return res;
}
