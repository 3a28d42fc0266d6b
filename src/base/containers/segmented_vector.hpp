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

#include "base/errors.hpp"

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
    if (size_ == segments_.size() * ELEMENTS_PER_SEGMENT) {
      // Every segment is full (there is no spare).
      segments_.emplace_back(new segment_t());
    }
    slot(size_) = std::move(value);
    ++size_;
  }

  // The removed element's slot is reset to a value-initialised T, so that it holds on to nothing.
  void pop_back() {
    guarantee(size_ > 0);
    --size_;
    slot(size_) = T();
    if (segments_.size() > segments_for(size_) + 1) {
      // The segment just emptied is the spare now; the one that was goes.
      segments_.pop_back();
    }
  }

  void clear() {
    segments_.clear();
    size_ = 0;
  }

 private:
  typedef std::array<T, ELEMENTS_PER_SEGMENT> segment_t;

  static size_t segments_for(size_t size) { return (size + ELEMENTS_PER_SEGMENT - 1) / ELEMENTS_PER_SEGMENT; }

  // Any slot of an allocated segment.
  T &slot(size_t index) { return (*segments_[index / ELEMENTS_PER_SEGMENT])[index % ELEMENTS_PER_SEGMENT]; }

  T &element(size_t index) {
    guarantee(index < size_, "index = %zu, size_ = %zu", index, size_);
    return slot(index);
  }

  std::vector<std::unique_ptr<segment_t>> segments_;
  size_t size_;
};
