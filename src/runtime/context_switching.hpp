#pragma once
// Stacks and stack switching for coroutines. A coroutine stack is an anonymous mapping with an inaccessible guard
// page below it, so that running off its end faults instead of overwriting other memory. Switching uses the
// fcontext primitive of Boost.Context, annotated for AddressSanitizer in sanitized builds.

#include <stddef.h>

namespace boost {
namespace context {
namespace detail {
struct transfer_t;
}  // namespace detail
}  // namespace context
}  // namespace boost

// The size of every coroutine stack, guard page not included: 128 KiB, four times that in sanitized builds (their
// frames are much larger). Set it before coroutines are made; stacks made earlier keep their size.
size_t get_coro_stack_size();
void set_coro_stack_size(size_t bytes);

class coro_stack_t {
 public:
  // With `may_fail`, a stack that cannot be mapped is left unmapped (mapped() false) instead of stopping the process.
  explicit coro_stack_t(size_t size, bool may_fail = false);
  ~coro_stack_t();
  coro_stack_t(const coro_stack_t &) = delete;
  coro_stack_t &operator=(const coro_stack_t &) = delete;

  // The usable stack lies above the limit and at or below the base.
  char *limit() const { return limit_; }
  char *base() const { return limit_ + size_; }
  size_t size() const { return size_; }
  bool mapped() const { return mapping_ != nullptr; }
  bool address_in_stack(const void *addr) const;

  // The bytes mapped for a stack of `size` bytes: whole pages, and the guard page.
  static size_t mapping_bytes(size_t size);

 private:
  // The mapping starts with the guard page.
  char *mapping_;
  size_t mapping_size_;
  char *limit_;
  size_t size_;
};

// A suspended execution context: a coroutine's, or a thread's own (which is only ever filled by a switch away).
class fiber_context_t {
 public:
  fiber_context_t() = default;
  fiber_context_t(const fiber_context_t &) = delete;
  fiber_context_t &operator=(const fiber_context_t &) = delete;

  // A context that runs entry(arg) on the stack when it is first resumed; entry must never return.
  void make(coro_stack_t *stack, void (*entry)(void *), void *arg);

  bool is_nothing() const { return fctx_ == nullptr; }

  // Suspends the running context, storing it in *this, and resumes dest, which is left empty. Returns when
  // someone switches back to *this.
  void switch_to(fiber_context_t *dest);

 private:
  // The first code that runs on a new context.
  friend void fiber_context_start(boost::context::detail::transfer_t transfer);
  // On the resumed side of every switch: finishes the switch for AddressSanitizer (own_fake_stack is what the
  // resumed context saved when it switched away) and records where the context that switched can be resumed.
  static void on_resumed(const boost::context::detail::transfer_t &transfer, void *own_fake_stack);

  void *fctx_ = nullptr;
  // For AddressSanitizer: the context's stack; for a thread's own stack learnt on its first switch away.
  const void *stack_bottom_ = nullptr;
  size_t stack_size_ = 0;
  void (*entry_)(void *) = nullptr;
  void *entry_arg_ = nullptr;
};
