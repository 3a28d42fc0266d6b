// The buffer-group walk of reads and writes.

#include "base/archive/buffer_group_stream.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"

// Both streams keep a buffer index and an offset within that buffer, so each call resumes where
// the previous one stopped. One call may span several buffers, and an empty buffer met on the way
// is passed with a count of 0.
int64_t buffer_group_read_stream_t::read(void *p, int64_t n) {
  guarantee(n >= 0);
  char *out = static_cast<char *>(p);
  int64_t done = 0;
  while (done < n && bufnum_ < group_->num_buffers()) {
    const const_buffer_group_t::buffer_t &buffer = group_->get_buffer(bufnum_);
    const int64_t count = std::min(n - done, buffer.size - bufpos_);
    memcpy(out + done, static_cast<const char *>(buffer.data) + bufpos_, count);
    done += count;
    bufpos_ += count;
    // Moving on as soon as a buffer is used up lets the index reach num_buffers() with the last
    // byte, which entire_stream_consumed() tests.
    if (bufpos_ == buffer.size) {
      ++bufnum_;
      bufpos_ = 0;
    }
  }
  return done;
}

int64_t buffer_group_write_stream_t::write(const void *p, int64_t n) {
  guarantee(n >= 0);
  const char *in = static_cast<const char *>(p);
  int64_t done = 0;
  while (done < n && bufnum_ < group_->num_buffers()) {
    const buffer_group_t::buffer_t &buffer = group_->get_buffer(bufnum_);
    const int64_t count = std::min(n - done, buffer.size - bufpos_);
    memcpy(static_cast<char *>(buffer.data) + bufpos_, in + done, count);
    done += count;
    bufpos_ += count;
    if (bufpos_ == buffer.size) {
      ++bufnum_;
      bufpos_ = 0;
    }
  }
  // The position has advanced past the bytes that fitted even when the result is -1.
  return done == n ? n : -1;
}
