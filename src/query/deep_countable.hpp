#pragma once
// An atomic reference count for the nodes of trees as deep as a query (built terms, compiled terms): deleting a
// node releases the nodes it holds, which may delete them in turn, so the last release deletes the node with
// enough stack for that, on a fresh coroutine when the current stack runs low.

#include <stdint.h>

#include <atomic>

#include "datum/stack_guard.hpp"

namespace ql {

template <class T>
class deep_countable_t {
 public:
  deep_countable_t() : refcount_(0) {}
  deep_countable_t(const deep_countable_t &) = delete;
  deep_countable_t &operator=(const deep_countable_t &) = delete;

  void counted_add_ref() const { refcount_.fetch_add(1, std::memory_order_relaxed); }
  void counted_release() const {
    if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      release_with_enough_stack([this]() { delete static_cast<const T *>(this); });
    }
  }
  intptr_t counted_use_count() const { return refcount_.load(std::memory_order_acquire); }

 protected:
  ~deep_countable_t() {}

 private:
  mutable std::atomic<intptr_t> refcount_;
};

}  // namespace ql
