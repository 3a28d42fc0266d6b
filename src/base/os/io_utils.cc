// The descriptor owner and the buffer scatter of the I/O code.

#include "base/os/io_utils.hpp"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "base/errors.hpp"

// Closing comes before the new value is stored, and -1 skips the close, so resetting an empty
// owner only stores.
void scoped_fd_t::reset(int fd) {
  if (fd_ != -1) {
    int res = close(fd_);
    guarantee_err(res == 0, "close failed");
  }
  fd_ = fd;
}

int scoped_fd_t::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void fill_bufs_from_source_bufs(const iovec *bufs, size_t size, const iovec *source_bufs, size_t source_size,
                                size_t offset) {
  // Find the source buffer the offset falls into.
  size_t source_buf = 0;
  // Leaves offset relative to the buffer found: with sources of 4 and 6 bytes, offset 5 ends as
  // buffer 1, position 1. An offset equal to the total length fails the guarantee, even with
  // nothing to fill.
  for (;;) {
    guarantee(source_buf < source_size);
    if (offset < source_bufs[source_buf].iov_len) {
      break;
    }
    offset -= source_bufs[source_buf].iov_len;
    ++source_buf;
  }

  size_t source_pos = offset;
  for (size_t i = 0; i < size; ++i) {
    char *dest = static_cast<char *>(bufs[i].iov_base);
    size_t dest_pos = 0;
    while (dest_pos < bufs[i].iov_len) {
      guarantee(source_buf < source_size);
      const iovec &source = source_bufs[source_buf];
      // The shorter remainder bounds the copy; an empty source gives 0 and is stepped over below.
      size_t n = std::min(source.iov_len - source_pos, bufs[i].iov_len - dest_pos);
      if (n > 0) {
        memcpy(dest + dest_pos, static_cast<const char *>(source.iov_base) + source_pos, n);
      }
      dest_pos += n;
      source_pos += n;
      // The source position carries over to the next destination, so a source may span several.
      if (source_pos == source.iov_len) {
        ++source_buf;
        source_pos = 0;
      }
    }
  }
}
