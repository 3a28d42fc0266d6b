/*
 * Handles drive the count through counted_add_ref and counted_release, which a countable base
 * supplies to its derived class T. A new object starts at zero, and the first counted_t made from
 * its raw pointer brings it to one. Copies add a reference, moves transfer it, and reset or
 * destruction releases it. The release that reaches zero deletes the object as a T, so it must
 * have come from new, as in make_counted.
 */
#pragma once
// Counted handles: `counted_t<T>` holds one reference to an object that carries its own reference count, and the
// object is deleted when the last handle lets go. `slow_atomic_countable_t` gives an object an atomic count (for
// objects shared between threads), `single_threaded_countable_t` a plain one.

#include <stdint.h>

#include <atomic>
#include <utility>

template <class T>
class slow_atomic_countable_t {
 public:
  slow_atomic_countable_t() : refcount_(0) {}
  slow_atomic_countable_t(const slow_atomic_countable_t &) = delete;
  slow_atomic_countable_t &operator=(const slow_atomic_countable_t &) = delete;

  void counted_add_ref() const { refcount_.fetch_add(1, std::memory_order_relaxed); }
  void counted_release() const {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference. The
    // acquire-release order makes writes that other threads did before their own releases visible
    // to the deletion.
    if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete static_cast<const T *>(this);
    }
  }
  intptr_t counted_use_count() const { return refcount_.load(std::memory_order_acquire); }

 protected:
  ~slow_atomic_countable_t() {}

 private:
  mutable std::atomic<intptr_t> refcount_;
};

template <class T>
class single_threaded_countable_t {
 public:
  single_threaded_countable_t() : refcount_(0) {}
  single_threaded_countable_t(const single_threaded_countable_t &) = delete;
  single_threaded_countable_t &operator=(const single_threaded_countable_t &) = delete;

  void counted_add_ref() const { ++refcount_; }
  void counted_release() const {
    if (--refcount_ == 0) {
      delete static_cast<const T *>(this);
    }
  }
  intptr_t counted_use_count() const { return refcount_; }

 protected:
  ~single_threaded_countable_t() {}

 private:
  mutable intptr_t refcount_;
};

template <class T>
class counted_t {
 public:
  counted_t() : p_(nullptr) {}
  explicit counted_t(T *p) : p_(p) {
    if (p_ != nullptr) {
      p_->counted_add_ref();
    }
  }
  counted_t(const counted_t &other) : p_(other.p_) {
    if (p_ != nullptr) {
      p_->counted_add_ref();
    }
  }
  counted_t(counted_t &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
  counted_t(const counted_t<U> &other) : counted_t(other.get()) {}  // NOLINT(runtime/explicit)
  ~counted_t() { reset(); }

  counted_t &operator=(const counted_t &other) {
    // The copy takes its reference before tmp, now holding the old pointer, drops the former one,
    // so self-assignment cannot bring the count to zero.
    counted_t tmp(other);
    swap(tmp);
    return *this;
  }
  counted_t &operator=(counted_t &&other) noexcept {
    counted_t tmp(std::move(other));
    swap(tmp);
    return *this;
  }

  void reset() {
    T *old = p_;
    // Cleared before the release, because deleting the object can run code that reaches this
    // handle again.
    p_ = nullptr;
    if (old != nullptr) {
      old->counted_release();
    }
  }
  void swap(counted_t &other) noexcept { std::swap(p_, other.p_); }

  T *get() const { return p_; }
  T *operator->() const { return p_; }
  T &operator*() const { return *p_; }
  bool has() const { return p_ != nullptr; }

 private:
  T *p_;
};

template <class T, class... args_t>
counted_t<T> make_counted(args_t &&...args) {
  return counted_t<T>(new T(std::forward<args_t>(args)...));
}
