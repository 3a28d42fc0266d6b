// Sizes of buffer groups and copying between them.

#include "base/archive/buffer_group.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"

// Adds up the sizes of buffer groups and copies bytes between groups whose buffers may be cut at
// different places. A writable source is first turned into its read-only form, so a single loop
// does the copying for both overloads.
int64_t const_buffer_group_t::get_size() const {
  int64_t total = 0;
  for (const buffer_t &buffer : buffers_) total += buffer.size;
  return total;
}

int64_t buffer_group_t::get_size() const {
  int64_t total = 0;
  for (const buffer_t &buffer : buffers_) total += buffer.size;
  return total;
}

const_buffer_group_t buffer_group_t::as_const() const {
  const_buffer_group_t result;
  // Only the size and pointer are taken over, so the result refers to the same memory as this
  // group.
  for (const buffer_t &buffer : buffers_) result.add_buffer(buffer.size, buffer.data);
  return result;
}

void buffer_group_copy_data(const buffer_group_t *dest, const const_buffer_group_t *source) {
  // Checked up front because the loop moves through destination buffers without testing dest_buf
  // against their number.
  guarantee(dest->get_size() >= source->get_size());
  size_t dest_buf = 0;
  int64_t dest_pos = 0;
  for (size_t i = 0; i < source->num_buffers(); ++i) {
    const const_buffer_group_t::buffer_t &src = source->get_buffer(i);
    int64_t src_pos = 0;
    while (src_pos < src.size) {
      const buffer_group_t::buffer_t &dst = dest->get_buffer(dest_buf);
      // Each step stops at whichever buffer ends first: sources of 5 and 3 bytes into destinations
      // of 4 and 4 are copied as 4, 1 and 3.
      const int64_t count = std::min(src.size - src_pos, dst.size - dest_pos);
      memcpy(static_cast<char *>(dst.data) + dest_pos, static_cast<const char *>(src.data) + src_pos, count);
      src_pos += count;
      dest_pos += count;
      // An empty destination buffer gives a count of 0 and is stepped over here; otherwise the
      // loop would stay on it.
      if (dest_pos == dst.size) {
        ++dest_buf;
        dest_pos = 0;
      }
    }
  }
}

void buffer_group_copy_data(const buffer_group_t *dest, const buffer_group_t *source) {
  const const_buffer_group_t const_source = source->as_const();
  buffer_group_copy_data(dest, &const_source);
}
