#pragma once
// An unordered set of pointers in which every element knows its own position: each pointee carries a
// backindex_bag_index_t that the bag keeps equal to the element's slot. Adding appends; removing moves the last
// element into the hole; both and the membership test take constant time, and any slot can be read by number (for
// random sampling).

#include <stddef.h>
#include <stdint.h>

#include "base/containers/segmented_vector.hpp"
#include "base/errors.hpp"

class backindex_bag_index_t;

template <class T, backindex_bag_index_t *(*INDEX_OF)(T), size_t ELEMENTS_PER_SEGMENT>
class backindex_bag_t;

// The position of an element in its bag, or NOT_IN_A_BAG. It must be out of every bag when destroyed.
class backindex_bag_index_t {
 public:
  static constexpr size_t NOT_IN_A_BAG = SIZE_MAX;

  backindex_bag_index_t() : index_(NOT_IN_A_BAG) {}
  ~backindex_bag_index_t() { guarantee(index_ == NOT_IN_A_BAG); }
  backindex_bag_index_t(const backindex_bag_index_t &) = delete;
  backindex_bag_index_t &operator=(const backindex_bag_index_t &) = delete;

 private:
  template <class T, backindex_bag_index_t *(*INDEX_OF)(T), size_t ELEMENTS_PER_SEGMENT>
  friend class backindex_bag_t;

  size_t index_;
};

// T is a pointer type; INDEX_OF finds the index object inside a pointee (a function known when the bag is compiled,
// so that it can be inlined). The pointers are kept in segments of ELEMENTS_PER_SEGMENT: large for bags that may
// hold many elements, small for the many bags that hold a few.
template <class T, backindex_bag_index_t *(*INDEX_OF)(T), size_t ELEMENTS_PER_SEGMENT = 1024>
class backindex_bag_t {
 public:
  backindex_bag_t() = default;
  // Must be empty.
  ~backindex_bag_t() { guarantee(vector_.size() == 0); }
  backindex_bag_t(const backindex_bag_t &) = delete;
  backindex_bag_t &operator=(const backindex_bag_t &) = delete;

  size_t size() const { return vector_.size(); }

  bool has_element(T value) const {
    const backindex_bag_index_t *backindex = INDEX_OF(value);
    return backindex->index_ < vector_.size() && vector_[backindex->index_] == value;
  }

  // The value must be in no bag.
  void add(T value) {
    backindex_bag_index_t *backindex = INDEX_OF(value);
    guarantee(backindex->index_ == backindex_bag_index_t::NOT_IN_A_BAG, "bag %p, backindex = %p",
              static_cast<void *>(this), static_cast<void *>(backindex));
    backindex->index_ = vector_.size();
    vector_.push_back(value);
  }

  // The value must be in this bag.
  void remove(T value) {
    backindex_bag_index_t *backindex = INDEX_OF(value);
    size_t index = backindex->index_;
    guarantee(index < vector_.size(), "early index has wrong value: index=%zu, size=%zu", index, vector_.size());
    size_t last = vector_.size() - 1;
    if (index != last) {
      T moved = vector_[last];
      vector_[index] = moved;
      INDEX_OF(moved)->index_ = index;
    }
    vector_.pop_back();
    backindex->index_ = backindex_bag_index_t::NOT_IN_A_BAG;
  }

  // The element in slot index (below size()).
  T access_random(size_t index) const { return vector_[index]; }

 private:
  segmented_vector_t<T, ELEMENTS_PER_SEGMENT> vector_;
};
