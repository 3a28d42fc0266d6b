#pragma once
// An ordered list of memory buffers that are read or written as one run of bytes (the blocks of a stored value),
// and its read-only form. A group does not own the bytes.

#include <stddef.h>
#include <stdint.h>

#include <vector>

class const_buffer_group_t {
 public:
  struct buffer_t {
    int64_t size;
    const void *data;
  };

  void add_buffer(int64_t size, const void *data) { buffers_.push_back(buffer_t{size, data}); }
  size_t num_buffers() const { return buffers_.size(); }
  const buffer_t &get_buffer(size_t i) const { return buffers_[i]; }
  // The sum of the buffer sizes.
  int64_t get_size() const;

 private:
  std::vector<buffer_t> buffers_;
};

class buffer_group_t {
 public:
  struct buffer_t {
    int64_t size;
    void *data;
  };

  void add_buffer(int64_t size, void *data) { buffers_.push_back(buffer_t{size, data}); }
  size_t num_buffers() const { return buffers_.size(); }
  const buffer_t &get_buffer(size_t i) const { return buffers_[i]; }
  int64_t get_size() const;

  // The same buffers, read-only.
  const_buffer_group_t as_const() const;

 private:
  std::vector<buffer_t> buffers_;
};

// Copies every byte of the source group into the destination group in order; the destination must be at least as
// large as the source.
void buffer_group_copy_data(const buffer_group_t *dest, const const_buffer_group_t *source);
void buffer_group_copy_data(const buffer_group_t *dest, const buffer_group_t *source);
