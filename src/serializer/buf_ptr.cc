/*
 * Makes, copies, resizes and gives up the aligned buffers that hold one block each. The stored
 * size and the memory travel together: the makers set both, release and reset clear both, and the
 * rounded size is worked out from the stored one when needed. The rounded tail belongs to the
 * allocation, so code that fills only the stored bytes has to zero the tail as well.
 */
#include "serializer/buf_ptr.hpp"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/errors.hpp"
#include "base/utils.hpp"

void *allocate_device_block_aligned(size_t n) {
  guarantee(n % DEVICE_BLOCK_SIZE == 0);
  return checked_aligned_malloc(n, DEVICE_BLOCK_SIZE);
}

void free_device_block_aligned(void *p) { free(p); }

buf_ptr_t::buf_ptr_t(block_size_t size, scoped_device_block_aligned_ptr_t<ser_buffer_t> buffer)
    : block_size_(size), ser_buffer_(std::move(buffer)) {
  guarantee(block_size_.ser_value() != 0);
  guarantee(ser_buffer_.has());
}

buf_ptr_t buf_ptr_t::allocate_uninitialized(block_size_t size) {
  guarantee(size.ser_value() != 0);
  buf_ptr_t ret;
  ret.block_size_ = size;
  ret.ser_buffer_ = scoped_device_block_aligned_ptr_t<ser_buffer_t>(device_block_aligned(size.ser_value()));
  return ret;
}

buf_ptr_t buf_ptr_t::allocate_zeroed(block_size_t size) {
  buf_ptr_t ret = allocate_uninitialized(size);
  memset(ret.ser_buffer_.get(), 0, ret.aligned_block_size());
  return ret;
}

buf_ptr_t buf_ptr_t::copy_of(const buf_ptr_t &copyee) {
  guarantee(copyee.has());
  buf_ptr_t ret = allocate_uninitialized(copyee.block_size());
  memcpy(ret.ser_buffer_.get(), copyee.ser_buffer_.get(), copyee.block_size().ser_value());
  ret.zero_padding();
  return ret;
}

void buf_ptr_t::zero_padding() {
  guarantee(has());
  char *bytes = reinterpret_cast<char *>(ser_buffer_.get());
  // With 1000 stored bytes the allocation is 1024, and the last 24 bytes are cleared.
  memset(bytes + block_size_.ser_value(), 0, aligned_block_size() - block_size_.ser_value());
}

// Reallocates only when the rounded size changes: 600 to 1000 stays in 1024 bytes, 1000 to 1100
// moves to 1536. Growth within the same allocation writes nothing, so it relies on a tail that is
// already zero.
void buf_ptr_t::resize_zero_filled(block_size_t new_size) {
  guarantee(new_size.ser_value() != 0);
  guarantee(ser_buffer_.has());
  const size_t old_aligned = aligned_block_size();
  const size_t new_aligned = device_block_aligned(new_size.ser_value());
  if (new_aligned != old_aligned) {
    scoped_device_block_aligned_ptr_t<ser_buffer_t> replacement(new_aligned);
    const size_t keep = std::min(block_size_.ser_value(), new_size.ser_value());
    char *dest = reinterpret_cast<char *>(replacement.get());
    memcpy(dest, ser_buffer_.get(), keep);
    memset(dest + keep, 0, new_aligned - keep);
    ser_buffer_ = std::move(replacement);
  } else if (new_size.ser_value() < block_size_.ser_value()) {
    char *bytes = reinterpret_cast<char *>(ser_buffer_.get());
    memset(bytes + new_size.ser_value(), 0, block_size_.ser_value() - new_size.ser_value());
  }
  block_size_ = new_size;
}

ser_buffer_t *buf_ptr_t::ser_buffer() const {
  guarantee(ser_buffer_.has());
  return ser_buffer_.get();
}

void *buf_ptr_t::ser_data() const { return ser_buffer(); }

void *buf_ptr_t::cache_data() const { return ser_buffer()->cache_data; }

ser_buffer_t *buf_ptr_t::release(block_size_t *size_out) {
  guarantee(ser_buffer_.has());
  *size_out = block_size_;
  // Cleared along with the memory, so that an empty handle does not go on reporting a size.
  block_size_ = block_size_t();
  return ser_buffer_.release();
}

void buf_ptr_t::reset() {
  ser_buffer_.reset();
  block_size_ = block_size_t();
}
