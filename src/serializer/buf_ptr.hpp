#pragma once
// buf_ptr_t: an owning, move-only handle on one block buffer of a given stored size, allocated 512-aligned with the
// size rounded up to the next multiple of 512; the bytes past the size are the allocation's tail.

#include <stddef.h>

#include <utility>

#include "serializer_types/types.hpp"

// An owned 512-aligned allocation.
template <class T>
class scoped_device_block_aligned_ptr_t {
 public:
  scoped_device_block_aligned_ptr_t() : ptr_(nullptr) {}
  // Allocates n bytes, 512-aligned; n must be a multiple of 512.
  explicit scoped_device_block_aligned_ptr_t(size_t n);
  // Takes over memory from allocate_device_block_aligned (or a handle's release).
  static scoped_device_block_aligned_ptr_t adopt(T *ptr) {
    scoped_device_block_aligned_ptr_t ret;
    ret.ptr_ = ptr;
    return ret;
  }
  scoped_device_block_aligned_ptr_t(scoped_device_block_aligned_ptr_t &&other) noexcept : ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  scoped_device_block_aligned_ptr_t &operator=(scoped_device_block_aligned_ptr_t &&other) noexcept {
    scoped_device_block_aligned_ptr_t tmp(std::move(other));
    swap(tmp);
    return *this;
  }
  ~scoped_device_block_aligned_ptr_t() { reset(); }

  void reset();
  void swap(scoped_device_block_aligned_ptr_t &other) noexcept {
    T *p = ptr_;
    ptr_ = other.ptr_;
    other.ptr_ = p;
  }
  // Gives the memory up; the caller frees it with free().
  T *release() {
    T *p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  T *get() const { return ptr_; }
  T *operator->() const { return ptr_; }
  bool has() const { return ptr_ != nullptr; }

 private:
  T *ptr_;
};

void *allocate_device_block_aligned(size_t n);

template <class T>
scoped_device_block_aligned_ptr_t<T>::scoped_device_block_aligned_ptr_t(size_t n)
    : ptr_(static_cast<T *>(allocate_device_block_aligned(n))) {}

void free_device_block_aligned(void *p);

template <class T>
void scoped_device_block_aligned_ptr_t<T>::reset() {
  if (ptr_ != nullptr) {
    free_device_block_aligned(ptr_);
    ptr_ = nullptr;
  }
}

class buf_ptr_t {
 public:
  buf_ptr_t() {}
  buf_ptr_t(buf_ptr_t &&) noexcept = default;
  buf_ptr_t &operator=(buf_ptr_t &&) noexcept = default;
  buf_ptr_t(const buf_ptr_t &) = delete;
  buf_ptr_t &operator=(const buf_ptr_t &) = delete;
  // Takes over an aligned buffer of at least `size` bytes rounded up to 512; the size must not be 0.
  buf_ptr_t(block_size_t size, scoped_device_block_aligned_ptr_t<ser_buffer_t> buffer);

  // The contents are undefined.
  static buf_ptr_t allocate_uninitialized(block_size_t size);
  // The whole allocation, tail included, is zero.
  static buf_ptr_t allocate_zeroed(block_size_t size);
  // The same size; ser_value bytes copied, the tail zero.
  static buf_ptr_t copy_of(const buf_ptr_t &copyee);

  bool has() const { return ser_buffer_.has(); }
  block_size_t block_size() const { return block_size_; }
  // The allocation's size: the block size rounded up to a multiple of 512.
  size_t aligned_block_size() const { return device_block_aligned(block_size_.ser_value()); }

  // Zeroes the bytes from the block size to the end of the allocation.
  void zero_padding();
  // Grows or shrinks the block; new bytes, and bytes that fall out of the block, are zero.
  void resize_zero_filled(block_size_t new_size);

  ser_buffer_t *ser_buffer() const;
  void *ser_data() const;
  // The payload behind the 8-byte block header.
  void *cache_data() const;

  // Gives the buffer up: the caller owns the memory (freed with free()) and this handle is empty.
  ser_buffer_t *release(block_size_t *size_out);
  void reset();

 private:
  block_size_t block_size_;
  scoped_device_block_aligned_ptr_t<ser_buffer_t> ser_buffer_;
};
