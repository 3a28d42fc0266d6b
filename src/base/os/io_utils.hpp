#pragma once
// Small helpers of the I/O code: an owner of one file descriptor, and the scatter of bytes from one list of buffers
// into another.

#include <stddef.h>
#include <sys/uio.h>

// Owns one file descriptor, or none (-1), and closes it when it is replaced or the owner goes away.
class scoped_fd_t {
 public:
  scoped_fd_t() : fd_(-1) {}
  explicit scoped_fd_t(int fd) : fd_(fd) {}
  ~scoped_fd_t() { reset(-1); }

  scoped_fd_t(const scoped_fd_t &) = delete;
  scoped_fd_t &operator=(const scoped_fd_t &) = delete;

  // Closes the held descriptor, if any, and keeps the new one. A failing close is a broken invariant.
  void reset(int fd = -1);
  // Gives the descriptor up without closing it; the owner is empty afterwards.
  int release();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Fills every destination buffer completely with the bytes of the concatenated source buffers, starting offset
// bytes into them. The sources must hold enough bytes.
void fill_bufs_from_source_bufs(const iovec *bufs, size_t size, const iovec *source_bufs, size_t source_size,
                                size_t offset);
