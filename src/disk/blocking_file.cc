// Blocking calls on a data file, made as the disk stack's actions make them.

#include "disk/blocking_file.hpp"

#include <sys/uio.h>

#include "disk/pool.hpp"

int blocking_file_t::sync() { return flush_file(fd_); }

int blocking_file_t::write(const void *buf, size_t count, int64_t offset) {
  const iovec bytes{const_cast<void *>(buf), count};
  const int64_t res = transfer_all(false, fd_, &bytes, 1, offset);
  return res < 0 ? static_cast<int>(-res) : 0;
}
