#pragma once
// Test helper: holds one event-loop thread of the pool from the time it comes to the hold until release (or the
// helper's end), so that whatever is sent to that thread meanwhile waits in its queue, in the order it was sent.
// The hold is a message sent to the thread when the helper is made, so it comes before anything sent after.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/errors.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/threading.hpp"

namespace test_support {

class held_thread_t {
 public:
  // Not the calling thread.
  explicit held_thread_t(threadnum_t thread) : state_(std::make_shared<state_t>()) {
    guarantee(thread != get_thread_id());
    do_on_thread(thread, [state = state_]() {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->changed.wait(lock, [&]() { return state->released; });
    });
  }
  ~held_thread_t() { release(); }
  held_thread_t(const held_thread_t &) = delete;
  held_thread_t &operator=(const held_thread_t &) = delete;

  void release() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct state_t {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  // Shared with the hold, which may end after the helper.
  const std::shared_ptr<state_t> state_;
};

}  // namespace test_support
