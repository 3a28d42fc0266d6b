#pragma once
// Storage for one object built in place, later: empty, instantiated, or being destroyed (while its destructor
// runs). Destroying the buffer destroys an instantiated object.

#include <stdint.h>

#include <new>
#include <utility>

#include "base/errors.hpp"

template <class T>
class object_buffer_t {
 public:
  enum state_t : uint32_t { EMPTY = 0, INSTANTIATED = 2, DESTROYING = 3 };

  object_buffer_t() : state_(EMPTY) {}
  ~object_buffer_t() { reset(); }
  object_buffer_t(const object_buffer_t &) = delete;
  object_buffer_t &operator=(const object_buffer_t &) = delete;

  template <class... args_t>
  T *create(args_t &&...args) {
    const state_t state = state_;
    guarantee(state == EMPTY);
    T *object = new (&storage_) T(std::forward<args_t>(args)...);
    state_ = INSTANTIATED;
    return object;
  }

  bool has() const { return state_ == INSTANTIATED; }

  T *get() {
    const state_t state = state_;
    guarantee(state == INSTANTIATED);
    return std::launder(reinterpret_cast<T *>(&storage_));
  }

  // Destroys the object when there is one.
  void reset() {
    const state_t state = state_;
    guarantee(state == INSTANTIATED || state == EMPTY);
    if (state == INSTANTIATED) {
      state_ = DESTROYING;
      std::launder(reinterpret_cast<T *>(&storage_))->~T();
      state_ = EMPTY;
    }
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  state_t state_;
};
