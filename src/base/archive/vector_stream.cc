// Writing into and reading from a std::vector of bytes.

#include "base/archive/vector_stream.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

// Appends written bytes to a vector, or reads them from a vector and a position. Both classes can
// trade their storage with the caller by swapping, which moves no bytes.
int64_t vector_stream_t::write(const void *p, int64_t n) {
  guarantee(n >= 0);
  const char *bytes = static_cast<const char *>(p);
  vec_.insert(vec_.end(), bytes, bytes + n);
  return n;
}

void vector_stream_t::reserve(size_t n) { vec_.reserve(n); }

// Later writes append after whatever the incoming vector already holds.
void vector_stream_t::swap(std::vector<char> *other) { vec_.swap(*other); }

vector_read_stream_t::vector_read_stream_t(std::vector<char> &&vector, int64_t offset)
    : pos_(offset), vec_(std::move(vector)) {
  guarantee(pos_ >= 0);
  // Compares with vec_ because the parameter has been moved from; a position equal to the size is
  // valid.
  guarantee(static_cast<uint64_t>(pos_) <= vec_.size());
}

int64_t vector_read_stream_t::read(void *p, int64_t n) {
  guarantee(n >= 0);
  // Cannot be negative, because the position stays between 0 and the size.
  const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(vec_.size()) - pos_);
  if (k > 0) memcpy(p, vec_.data() + pos_, k);
  pos_ += k;
  return k;
}

void vector_read_stream_t::swap(std::vector<char> *other_vec, int64_t *other_pos) {
  vec_.swap(*other_vec);
  std::swap(pos_, *other_pos);
  guarantee(pos_ >= 0);
  guarantee(static_cast<uint64_t>(pos_) <= vec_.size());
}
