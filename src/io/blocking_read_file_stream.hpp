#pragma once
// An archive read stream over a file opened for reading, with plain blocking reads.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "base/os/io_utils.hpp"

class blocking_read_file_stream_t : public read_stream_t {
 public:
  blocking_read_file_stream_t() = default;
  ~blocking_read_file_stream_t() override {}

  // Opens an existing file, once. On failure logs the reason, stores EIO in *errsv_out (when given) and returns
  // false; on success stores 0 there.
  bool init(const char *path, int *errsv_out = nullptr);

  // One read of up to n bytes; 0 at the end of the file, -1 (errno EIO) on failure. Only after a successful init.
  int64_t read(void *p, int64_t n) override;

 private:
  scoped_fd_t fd_;
};
