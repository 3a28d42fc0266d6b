#pragma once
// A reference-counted block of bytes that many holders, on any threads, can share without copying.

#include <stddef.h>
#include <stdint.h>

#include <atomic>

class shared_buffer_t {
 public:
  // A new buffer of n bytes held once; the holder releases it.
  static shared_buffer_t *create(size_t n);

  char *data(size_t offset = 0);
  const char *data(size_t offset = 0) const;
  size_t size() const { return size_; }

  void add_ref() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // The last release frees the block.
  void release();

  shared_buffer_t() = delete;
  shared_buffer_t(const shared_buffer_t &) = delete;
  shared_buffer_t &operator=(const shared_buffer_t &) = delete;

 private:
  std::atomic<uint32_t> ref_count_;
  uint32_t size_;
  char bytes_[];
};
