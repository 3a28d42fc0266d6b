#pragma once
// A vector kept in fixed-size segments, so that growing it never moves or copies the elements already stored and
// never needs one large allocation. A segment is allocated (value-initialised, so zero-filled for plain data) when
// the size first reaches into it. When the size drops, one emptied segment is kept as a spare and any further ones
// are freed, so that a size going back and forth across a segment boundary (a bag going 0 -> 1 -> 0) does not
// allocate and free a segment every time; removed slots are reset, so the spare is as good as a new segment.
// clear() frees every segment. Indexing out of range ends the process.

#include <stddef.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "errors.hpp"

template <class T, size_t ELEMENTS_PER_SEGMENT = (1 << 14)>
class segmented_vector_t {
 public:
  segmented_vector_t() : size_(0) {}
  segmented_vector_t(segmented_vector_t &&movee) noexcept : segments_(std::move(movee.segments_)), size_(movee.size_) {
    movee.segments_.clear();
    movee.size_ = 0;
  }
  segmented_vector_t &operator=(segmented_vector_t &&movee) noexcept {
    segments_ = std::move(movee.segments_);
    size_ = movee.size_;
    movee.segments_.clear();
    movee.size_ = 0;
    return *this;
  }
  segmented_vector_t(const segmented_vector_t &) = delete;
  segmented_vector_t &operator=(const segmented_vector_t &) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T &operator[](size_t index) { return element(index); }
  const T &operator[](size_t index) const { return const_cast<segmented_vector_t *>(this)->element(index); }

  T &back() {
    guarantee(size_ > 0);
    return element(size_ - 1);
  }

  void push_back(T value) {
    set_size(size_ + 1);
    element(size_ - 1) = std::move(value);
  }

  // The removed element's slot is reset to a value-initialised T, so that it holds on to nothing.
  void pop_back() {
    guarantee(size_ > 0);
    element(size_ - 1) = T();
    set_size(size_ - 1);
  }

  void clear() {
    segments_.clear();
    size_ = 0;
  }

 private:
  typedef std::array<T, ELEMENTS_PER_SEGMENT> segment_t;

  T &element(size_t index) {
    guarantee(index < size_, "index = %zu, size_ = %zu", index, size_);
    return (*segments_[index / ELEMENTS_PER_SEGMENT])[index % ELEMENTS_PER_SEGMENT];
  }

  void set_size(size_t new_size) {
    const size_t segments_needed = (new_size + ELEMENTS_PER_SEGMENT - 1) / ELEMENTS_PER_SEGMENT;
    while (segments_.size() < segments_needed) segments_.emplace_back(new segment_t());
    if (segments_.size() > segments_needed + 1) segments_.resize(segments_needed + 1);
    size_ = new_size;
  }

  std::vector<std::unique_ptr<segment_t>> segments_;
  size_t size_;
};
