#pragma once
// A read stream over a range of bytes in memory that it does not own, with its read position.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/archive.hpp"

class buffer_read_stream_t : public read_stream_t {
 public:
  // The bytes must outlive the stream.
  buffer_read_stream_t(const char *buf, size_t size);

  int64_t read(void *p, int64_t n) override;

  // How many bytes have been read.
  int64_t tell() const { return pos_; }

 private:
  const char *buf_;
  int64_t size_;
  int64_t pos_;
};
