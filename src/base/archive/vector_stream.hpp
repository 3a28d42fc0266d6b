#pragma once
// Streams over a std::vector of bytes that they own: a write stream that collects what is written, and a read
// stream over bytes handed to it.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/archive/archive.hpp"

class vector_stream_t : public write_stream_t {
 public:
  vector_stream_t() = default;

  // Appends all n bytes and returns n.
  int64_t write(const void *p, int64_t n) override;

  const std::vector<char> &vector() const { return vec_; }

  // Grows the capacity of the held vector to at least n bytes.
  void reserve(size_t n);

  // Exchanges the held vector with the caller's.
  void swap(std::vector<char> *other);

 private:
  std::vector<char> vec_;
};

class vector_read_stream_t : public read_stream_t {
 public:
  // Reads vector from position offset on, which must lie within it.
  explicit vector_read_stream_t(std::vector<char> &&vector, int64_t offset = 0);

  int64_t read(void *p, int64_t n) override;

  // Exchanges the held vector and position with the caller's; the new position must lie within the new vector.
  void swap(std::vector<char> *other_vec, int64_t *other_pos);

 private:
  int64_t pos_;
  std::vector<char> vec_;
};
