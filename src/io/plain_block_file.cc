// Plain blocking positional reads and durable writes of one file.

#include "io/plain_block_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

// Turns single system calls into whole operations that return 0 or an errno value: interrupted
// calls are repeated and partial transfers continue where they stopped; create has to succeed
// first, as it supplies the descriptor.
int plain_block_file_t::create(const std::string &path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1)
    return errno;
  fd_.reset(fd);
  return 0;
}

int plain_block_file_t::write_durably(int64_t offset, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    const ssize_t res = ::pwrite(fd_.get(), p, n, offset);
    if (res == -1) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // A write may be partial: if 1000 of 4096 bytes went out, the next call writes 3096 at offset
    // + 1000.
    p += res;
    n -= static_cast<size_t>(res);
    offset += res;
  }
  int res;
  do {
    res = ::fdatasync(fd_.get());
  } while (res == -1 && errno == EINTR);
  return res == -1 ? errno : 0;
}

int plain_block_file_t::read(int64_t offset, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    const ssize_t res = ::pread(fd_.get(), p, n, offset);
    if (res == -1) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // Zero means end of file; without this return the loop would not end.
    if (res == 0)
      return EIO;
    p += res;
    n -= static_cast<size_t>(res);
    offset += res;
  }
  return 0;
}
