#pragma once
// Coroutines: cooperative threads of execution, each on a stack of its own, scheduled by the event loop of the
// thread they live on. A coroutine runs until it waits; it is resumed by delivering it as a thread message, so to
// notify a coroutine means to queue it on its thread, and moving it to another thread means sending it there.
// Finished coroutines stay on their home thread's free list (at most 64) and are reused by the next spawn.
//
// A coroutine may carry a memory account (memory_account.hpp), brought up to date each time the coroutine starts and
// stops running. A recursion too deep for one stack continues on fresh coroutines (stack extensions), each of which
// carries the account of the coroutine it continues and counts how many extensions lie beneath it.

#include <stdint.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "base/containers/intrusive_list.hpp"
#include "runtime/context_switching.hpp"
#include "runtime/memory_account.hpp"
#include "runtime/thread_message.hpp"
#include "runtime/threading.hpp"

// The stored work of a coroutine.
class callable_action_t {
 public:
  virtual void run_action() = 0;
  virtual ~callable_action_t() {}
};

template <class callable_t>
class callable_action_instance_t : public callable_action_t {
 public:
  explicit callable_action_instance_t(callable_t &&callable) : callable_(std::move(callable)) {}
  void run_action() override { callable_(); }

 private:
  callable_t callable_;
};

struct coro_globals_t;

class coro_t : public linux_thread_message_t, public intrusive_list_node_t<coro_t>, public home_thread_mixin_t {
 public:
  // Start a new coroutine on the current thread that runs the callable (taken by value), at the priority of the
  // calling coroutine (the default outside one). spawn_sometime queues it (unordered); spawn_later_ordered queues
  // it in order with this thread's other ordered sends; spawn_now_dangerously runs it at once, until it first
  // waits or ends, before the caller continues.
  template <class callable_t>
  static void spawn_sometime(callable_t &&callable) {
    prepare_spawn(std::forward<callable_t>(callable))->notify_sometime();
  }
  template <class callable_t>
  static void spawn_later_ordered(callable_t &&callable) {
    prepare_spawn(std::forward<callable_t>(callable))->notify_later_ordered();
  }
  template <class callable_t>
  static void spawn_now_dangerously(callable_t &&callable) {
    prepare_spawn(std::forward<callable_t>(callable))->notify_now();
  }

  // Continues the current coroutine's recursion on a fresh coroutine of this thread, which runs the callable at once
  // (as spawn_now_dangerously does) with the current coroutine's memory account and one more extension beneath it;
  // the pages its recursion used go back to the system when the callable returns. With `may_refuse` it refuses,
  // runs nothing and answers false, when it would have to map a new stack and the process holds as many stacks as it
  // can spare for such work (a quarter of the mappings the kernel allows it, each stack taking two), or when the
  // stack cannot be mapped; without, a stack that cannot be mapped stops the process, as for every other spawn.
  template <class callable_t>
  static bool spawn_stack_extension_now(callable_t &&callable, bool may_refuse) {
    coro_t *parent = self();
    coro_t *coro = acquire_coro(may_refuse);
    if (coro == nullptr) {
      return false;
    }
    install_action(coro, [fn = std::forward<callable_t>(callable)]() mutable {
      fn();
      give_back_unused_stack();
    });
    coro->account_ = parent->account_;
    coro->extension_depth_ = parent->extension_depth_ + 1;
    coro->notify_now();
    return true;
  }

  // The current coroutine of the calling thread, or null.
  static coro_t *self();

  // Suspends the current coroutine until someone notifies it.
  static void wait();
  // Lets everything already queued on this thread run first.
  static void yield();
  // Continues the current coroutine on `thread`; returns at once when it is already there.
  static void move_to_thread(threadnum_t thread);
  // Whether the current coroutine's stack has at least `space` bytes left below the caller's frame; only inside a
  // coroutine.
  static bool has_free_stack_space(size_t space);
  // The bytes of every coroutine stack, its guard page included.
  static size_t stack_bytes();

  // The memory account the current coroutine carries; null when it carries none, and outside coroutines.
  static memory_account_t *current_account();
  // How many stack extensions lie beneath the current coroutine: 0 for one spawned otherwise (and outside
  // coroutines).
  static uint32_t extension_depth();

  // Queue this coroutine on its current thread through the caller's hub (unordered, or ordered).
  void notify_sometime();
  void notify_later_ordered();
  // Switches to this coroutine at once; returns when it waits or ends.
  void notify_now();

  threadnum_t current_thread() const { return current_thread_; }

  // The delivery of this coroutine as a message: resumes it.
  void on_thread_switch() override;

  // Process-wide counts: coroutines handed out for a spawn whose action has not returned, and coroutine objects
  // that exist.
  static int64_t active_count();
  static int64_t allocated_count();

  ~coro_t() override;

 private:
  friend struct coro_globals_t;
  friend class with_memory_account_t;

  // Inline storage for actions up to this size.
  static constexpr size_t inline_action_size = 128;

  // With `may_fail`, a stack that cannot be mapped leaves the coroutine unusable (stack_.mapped() false).
  explicit coro_t(bool may_fail);
  coro_t(const coro_t &) = delete;
  coro_t &operator=(const coro_t &) = delete;

  template <class callable_t>
  static coro_t *prepare_spawn(callable_t &&callable) {
    coro_t *coro = acquire_coro(false);
    install_action(coro, std::forward<callable_t>(callable));
    return coro;
  }
  template <class callable_t>
  static void install_action(coro_t *coro, callable_t &&callable) {
    typedef callable_action_instance_t<std::decay_t<callable_t>> action_t;
    std::decay_t<callable_t> copy(std::forward<callable_t>(callable));
    if constexpr (sizeof(action_t) <= inline_action_size && alignof(action_t) <= alignof(std::max_align_t)) {
      coro->action_ = new (coro->action_data_) action_t(std::move(copy));
      coro->action_on_heap_ = false;
    } else {
      coro->action_ = new action_t(std::move(copy));
      coro->action_on_heap_ = true;
    }
    coro->set_priority(self() != nullptr ? self()->get_priority() : default_message_priority);
  }

  // A coroutine from this thread's free list (the most recently finished one), or a new one, carrying no account.
  // With `may_fail`, null instead of a new one when the process holds as many stacks as it can spare for work that
  // may be refused, or when the new stack cannot be mapped.
  static coro_t *acquire_coro(bool may_fail);
  // Gives the pages of the current coroutine's stack below the caller's frame back to the system.
  static void give_back_unused_stack();
  // The account's running stretch begins or ends with the coroutine's.
  void resume_account() {
    if (account_ != nullptr)
      account_->resume();
  }
  void suspend_account() {
    if (account_ != nullptr)
      account_->suspend();
  }
  static void run_coroutine(void *arg);
  void destroy_action();
  bool address_in_stack(const void *addr) const { return stack_.address_in_stack(addr); }
  bool stack_space_at_least(const char *addr, size_t space) const;
  // Back on the home thread after the action returned.
  void return_to_free_list();

  coro_stack_t stack_;
  fiber_context_t context_;
  threadnum_t current_thread_;
  bool notified_;
  bool waiting_;
  // Its action returned on another thread: its delivery as a message puts it back on its home thread's free list.
  bool returning_home_;

  memory_account_t *account_;
  uint32_t extension_depth_;

  bool action_on_heap_;
  callable_action_t *action_;
  alignas(std::max_align_t) char action_data_[inline_action_size];
};

// Makes the current coroutine carry the account for a scope (the stack extensions it spawns meanwhile carry it too)
// and restores what it carried before; only inside a coroutine, which must be the one that ends the scope.
class with_memory_account_t {
 public:
  explicit with_memory_account_t(memory_account_t *account);
  ~with_memory_account_t();
  with_memory_account_t(const with_memory_account_t &) = delete;
  with_memory_account_t &operator=(const with_memory_account_t &) = delete;

 private:
  memory_account_t *previous_;
};

// Sets the current coroutine's priority for a scope and restores the previous one; only inside a coroutine.
class with_priority_t {
 public:
  explicit with_priority_t(int priority);
  ~with_priority_t();
  with_priority_t(const with_priority_t &) = delete;
  with_priority_t &operator=(const with_priority_t &) = delete;

 private:
  int previous_priority_;
};

// The coroutine state of one event-loop thread, created when the thread starts and destroyed when it stops (which
// deletes the coroutines on the free list).
struct coro_globals_t {
  coro_globals_t();
  ~coro_globals_t();
  coro_globals_t(const coro_globals_t &) = delete;
  coro_globals_t &operator=(const coro_globals_t &) = delete;

  coro_t *current_coro;
  // The thread's own context, to which a waiting coroutine switches when nobody else resumed it.
  fiber_context_t scheduler;
  // The coroutine that switched to the current one with notify_now, or null.
  coro_t *prev_coro;
  intrusive_list_t<coro_t> free_coros;
};
