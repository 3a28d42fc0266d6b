#pragma once
// Keeps deep recursion over nested values off a small coroutine stack: a recursive step runs on a fresh coroutine
// of the same thread when fewer than a given number of bytes of the current coroutine's stack are free. Exceptions
// thrown inside reach the caller unchanged.

#include <stddef.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "arch/runtime/coroutines.hpp"

namespace ql {

// The free stack every recursive datum operation asks for.
constexpr size_t datum_stack_margin = 16384;

template <class callable_t>
auto call_with_enough_stack(callable_t &&fn, size_t space = datum_stack_margin) -> decltype(fn()) {
  typedef decltype(fn()) result_t;
  if (coro_t::self() == nullptr || coro_t::has_free_stack_space(space)) {
    return fn();
  }
  coro_t *caller = coro_t::self();
  std::exception_ptr error;
  bool done = false;
  bool caller_waits = false;
  std::conditional_t<std::is_void_v<result_t>, bool, std::optional<result_t>> result{};
  coro_t::spawn_now_dangerously([&]() {
    try {
      if constexpr (std::is_void_v<result_t>) {
        fn();
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    if (caller_waits) {
      caller->notify_sometime();
    }
  });
  if (!done) {
    caller_waits = true;
    coro_t::wait();
  }
  if (error) {
    std::rethrow_exception(error);
  }
  if constexpr (!std::is_void_v<result_t>) {
    return std::move(*result);
  }
}

}  // namespace ql
