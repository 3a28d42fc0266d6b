#pragma once
// Keeps deep recursion over nested values off a small coroutine stack: a recursive step runs on a fresh coroutine
// of the same thread when fewer than a given number of bytes of the current coroutine's stack are free. Exceptions
// thrown inside reach the caller unchanged.
//
// Work that carries a memory account (a client's query request) pays for the fresh stacks it takes, and may take
// only so many: a step that would go past `max_stack_extensions` stacks, past the account's limit, or past the
// stacks the process can spare fails with a resource error instead, so that no query takes the process's memory or
// its mappings. Releases cannot fail: they take what they need, as other work does.

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/coroutines.hpp"

namespace ql {

// The free stack every recursive datum operation asks for.
constexpr size_t datum_stack_margin = 16384;

// The most fresh stacks that one recursion of accounted work may take (about 130 MiB of stack).
constexpr uint32_t max_stack_extensions = 1024;

namespace stack_guard_details {

// For the next fresh stack of accounted work: fails the work with its resource error when it may take no more, and
// otherwise charges the stack to the account.
void take_stack(memory_account_t *account);
void give_back_stack(memory_account_t *account);
// The resource error of a stack that the process cannot give.
[[noreturn]] void fail_no_stack();

// Runs fn on a fresh coroutine of this thread and waits for it; false, with nothing run, when it refused.
template <class callable_t, class result_t>
bool run_on_fresh_stack(callable_t &fn, result_t *result, bool may_refuse) {
  coro_t *caller = coro_t::self();
  std::exception_ptr error;
  bool done = false;
  bool caller_waits = false;
  const bool spawned = coro_t::spawn_stack_extension_now(
      [&]() {
        try {
          if constexpr (std::is_same_v<result_t, bool>) {
            fn();
          } else {
            result->emplace(fn());
          }
        } catch (...) {
          error = std::current_exception();
        }
        done = true;
        if (caller_waits) {
          caller->notify_sometime();
        }
      },
      may_refuse);
  if (!spawned) {
    return false;
  }
  if (!done) {
    caller_waits = true;
    coro_t::wait();
  }
  if (error) {
    std::rethrow_exception(error);
  }
  return true;
}

}  // namespace stack_guard_details

template <class callable_t>
auto call_with_enough_stack(callable_t &&fn, size_t space = datum_stack_margin) -> decltype(fn()) {
  typedef decltype(fn()) result_t;
  if (coro_t::self() == nullptr || coro_t::has_free_stack_space(space)) {
    return fn();
  }
  memory_account_t *const account = coro_t::current_account();
  std::conditional_t<std::is_void_v<result_t>, bool, std::optional<result_t>> result{};
  if (account == nullptr) {
    stack_guard_details::run_on_fresh_stack(fn, &result, false);
  } else {
    stack_guard_details::take_stack(account);
    bool spawned;
    try {
      spawned = stack_guard_details::run_on_fresh_stack(fn, &result, true);
    } catch (...) {
      stack_guard_details::give_back_stack(account);
      throw;
    }
    stack_guard_details::give_back_stack(account);
    if (!spawned) {
      stack_guard_details::fail_no_stack();
    }
  }
  if constexpr (!std::is_void_v<result_t>) {
    return std::move(*result);
  }
}

// The same for the release of a deep value, which cannot fail: it takes the fresh stacks it needs whatever the work.
template <class callable_t>
void release_with_enough_stack(callable_t &&fn, size_t space = datum_stack_margin) {
  if (coro_t::self() == nullptr || coro_t::has_free_stack_space(space)) {
    fn();
    return;
  }
  bool result = false;
  stack_guard_details::run_on_fresh_stack(fn, &result, false);
}

}  // namespace ql
