#pragma once
// Running work on a thread of the pool: later on this thread, or on another thread through its message hub.

#include <type_traits>
#include <utility>

#include "runtime/thread_message.hpp"
#include "runtime/threading.hpp"

// The message runs in a later pass of this thread, after the current work (ordered send to the current thread).
void call_later_on_this_thread(linux_thread_message_t *msg);

// True when `thread` is the current thread: nothing is queued and the caller does the message's work itself.
// Otherwise the message is sent to `thread` (ordered) and the result is false.
bool continue_on_thread(threadnum_t thread, linux_thread_message_t *msg);

// The message behind do_on_thread: it runs the callable on the target thread. A callable whose destruction does
// nothing (pointers and plain values bound) is freed there; any other travels back so that what it holds is
// destroyed on the thread that bound it.
template <class callable_t>
class thread_doer_t : public linux_thread_message_t {
 public:
  thread_doer_t(callable_t &&callable, threadnum_t thread)
      : origin_thread_(get_thread_id()), callable_(std::move(callable)), thread_(thread), state_(state_doing) {}

  // The target is another thread, so the message always travels.
  void run() { continue_on_thread(thread_, this); }

  void on_thread_switch() override {
    switch (state_) {
      case state_doing:
        callable_();
        if constexpr (std::is_trivially_destructible_v<callable_t>) {
          // The allocator frees memory from any thread, and nothing of the origin's is destroyed.
          delete this;
        } else {
          state_ = state_returning;
          continue_on_thread(origin_thread_, this);
        }
        break;
      case state_returning:
        delete this;
        break;
      default:
        unreachable("Bad state.");
    }
  }

 private:
  enum state_t { state_doing = 0, state_returning = 1 };

  threadnum_t origin_thread_;
  callable_t callable_;
  threadnum_t thread_;
  state_t state_;
};

// Calls the callable on `thread`: at once when that is the current thread, otherwise in a message that runs there
// after this pass. The callable is taken by value; its result is not passed back.
template <class callable_t>
void do_on_thread(threadnum_t thread, callable_t &&callable) {
  if (thread == get_thread_id()) {
    callable();
  } else {
    typedef std::decay_t<callable_t> stored_t;
    (new thread_doer_t<stored_t>(stored_t(std::forward<callable_t>(callable)), thread))->run();
  }
}
