#pragma once
// A reference-counted block of bytes that many holders, on any threads, can share without copying.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <utility>

class shared_buffer_t {
 public:
  // A new buffer of n bytes held once; the holder releases it.
  static shared_buffer_t *create(size_t n);

  char *data(size_t offset = 0) {
    if (offset > size_) [[unlikely]]
      out_of_bounds(offset);
    return bytes_ + offset;
  }
  const char *data(size_t offset = 0) const { return const_cast<shared_buffer_t *>(this)->data(offset); }
  size_t size() const { return size_; }

  void add_ref() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // The last release frees the block.
  void release();

  shared_buffer_t() = delete;
  shared_buffer_t(const shared_buffer_t &) = delete;
  shared_buffer_t &operator=(const shared_buffer_t &) = delete;

 private:
  // Stops the process: a place past the end of the buffer was asked for.
  [[noreturn]] void out_of_bounds(size_t offset) const;

  std::atomic<uint32_t> ref_count_;
  uint32_t size_;
  char bytes_[];
};

// A counted reference to a shared buffer and an offset into it.
class shared_buffer_ref_t {
 public:
  shared_buffer_ref_t() : buf_(nullptr), offset_(0) {}
  // Takes over the caller's reference to the buffer.
  static shared_buffer_ref_t adopt(shared_buffer_t *buf, size_t offset = 0) { return shared_buffer_ref_t(buf, offset); }

  shared_buffer_ref_t(const shared_buffer_ref_t &other) : buf_(other.buf_), offset_(other.offset_) {
    if (buf_ != nullptr) {
      buf_->add_ref();
    }
  }
  shared_buffer_ref_t(shared_buffer_ref_t &&other) noexcept : buf_(other.buf_), offset_(other.offset_) {
    other.buf_ = nullptr;
    other.offset_ = 0;
  }
  ~shared_buffer_ref_t() { reset(); }
  shared_buffer_ref_t &operator=(const shared_buffer_ref_t &other) {
    shared_buffer_ref_t tmp(other);
    swap(tmp);
    return *this;
  }
  shared_buffer_ref_t &operator=(shared_buffer_ref_t &&other) noexcept {
    shared_buffer_ref_t tmp(std::move(other));
    swap(tmp);
    return *this;
  }
  void swap(shared_buffer_ref_t &other) noexcept {
    std::swap(buf_, other.buf_);
    std::swap(offset_, other.offset_);
  }
  void reset() {
    shared_buffer_t *old = buf_;
    buf_ = nullptr;
    offset_ = 0;
    if (old != nullptr) {
      old->release();
    }
  }

  bool has() const { return buf_ != nullptr; }
  // The address at the offset; the buffer must hold at least `num_elements` bytes from there.
  const char *get(size_t num_elements = 0) const {
    if (get_safety_boundary() < num_elements) [[unlikely]]
      too_few_bytes(num_elements);
    return buf_->data(offset_);
  }
  // A reference `num_elements` bytes further on, under the same requirement.
  shared_buffer_ref_t make_child(size_t num_elements) const;
  // How many bytes the buffer holds from the offset on.
  size_t get_safety_boundary() const {
    if (buf_ == nullptr || offset_ > buf_->size()) [[unlikely]]
      no_bytes_here();
    return buf_->size() - offset_;
  }
  size_t offset() const { return offset_; }
  const shared_buffer_t *buffer() const { return buf_; }

 private:
  shared_buffer_ref_t(shared_buffer_t *buf, size_t offset) : buf_(buf), offset_(offset) {}
  // Stop the process: there is no buffer, or the offset lies past its end; fewer bytes than asked for follow it.
  [[noreturn]] void no_bytes_here() const;
  [[noreturn]] void too_few_bytes(size_t num_elements) const;

  shared_buffer_t *buf_;
  size_t offset_;
};
