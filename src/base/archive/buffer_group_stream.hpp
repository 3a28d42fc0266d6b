#pragma once
// Streams that read from or write into the buffers of a buffer group in order, crossing from one buffer to the next;
// the owner checks afterwards that the whole group was consumed or filled.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_group.hpp"

class buffer_group_read_stream_t : public read_stream_t {
 public:
  // The group must outlive the stream.
  explicit buffer_group_read_stream_t(const const_buffer_group_t *group) : group_(group), bufnum_(0), bufpos_(0) {}

  // Fewer than n bytes only when the group is exhausted; 0 at its end.
  int64_t read(void *p, int64_t n) override;

  bool entire_stream_consumed() const { return bufnum_ == group_->num_buffers(); }

 private:
  const const_buffer_group_t *group_;
  size_t bufnum_;
  int64_t bufpos_;
};

class buffer_group_write_stream_t : public write_stream_t {
 public:
  explicit buffer_group_write_stream_t(const buffer_group_t *group) : group_(group), bufnum_(0), bufpos_(0) {}

  // When the bytes do not fit, those that fitted stay written and the result is -1.
  int64_t write(const void *p, int64_t n) override;

  bool entire_stream_filled() const { return bufnum_ == group_->num_buffers(); }

 private:
  const buffer_group_t *group_;
  size_t bufnum_;
  int64_t bufpos_;
};
