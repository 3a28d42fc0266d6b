#pragma once
// The standard allocator, except that the elements a container adds without a value are left uninitialized rather
// than zeroed: a byte buffer that is grown for a read to overwrite does not write its new bytes twice.

#include <memory>
#include <new>
#include <utility>

template <class T>
class no_fill_allocator_t : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = no_fill_allocator_t<U>;
  };

  no_fill_allocator_t() = default;
  template <class U>
  no_fill_allocator_t(const no_fill_allocator_t<U> &) noexcept {}

  template <class U>
  void construct(U *place) noexcept {
    ::new (static_cast<void *>(place)) U;
  }
  template <class U, class... args_t>
  void construct(U *place, args_t &&...args) {
    ::new (static_cast<void *>(place)) U(std::forward<args_t>(args)...);
  }
};
