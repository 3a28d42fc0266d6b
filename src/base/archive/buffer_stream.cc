// Reading from a byte range in memory.

#include "base/archive/buffer_stream.hpp"

#include <algorithm>

// Serves reads from a caller's byte range by copying from the current position and advancing it.
buffer_read_stream_t::buffer_read_stream_t(const char *buf, size_t size)
    : buf_(buf), size_(static_cast<int64_t>(size)), pos_(0) {}

int64_t buffer_read_stream_t::read(void *p, int64_t n) {
  guarantee(n >= 0);
  // The position never passes size_, so at the end k is 0.
  const int64_t k = std::min(n, size_ - pos_);
  if (k > 0) memcpy(p, buf_ + pos_, k);
  pos_ += k;
  return k;
}
