#pragma once
// One thread pool for a whole fuzzing run, for targets whose inputs need the runtime: each input's work runs in a
// coroutine on the pool's last thread, which looks for the next input every millisecond, while the fuzzer's thread
// waits until the work is done. Starting a pool per input would map fresh stacks for every input.

#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/timing.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace fuzz {

class pool_thread_t {
 public:
  explicit pool_thread_t(int worker_count)
      : thread_([this, worker_count] { run_in_thread_pool([this] { serve(); }, worker_count); }) {}
  // Ends the pool once the current work is done.
  ~pool_thread_t() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  pool_thread_t(const pool_thread_t &) = delete;
  pool_thread_t &operator=(const pool_thread_t &) = delete;

  void run(const std::function<void()> &work) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = &work;
    changed_.notify_all();
    changed_.wait(lock, [this] { return work_ == nullptr; });
  }

 private:
  // Between inputs the coroutine waits in its thread's event loop, not blocked in itself: the leak check at the end
  // of an input then finds what the pool's threads hold on their own stacks.
  void serve() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (work_ != nullptr) {
          (*work_)();
          work_ = nullptr;
          changed_.notify_all();
          continue;
        }
        if (stopping_) {
          return;
        }
      }
      signal_timer_t tick(1);
      tick.wait_lazily_unordered();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()> *work_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

// The pool of a whole run and what lasts the run, made and used on the pool's thread 0 (the first that serves
// data); both go at the process's exit, before its leak check.
template <class state_t>
class pool_state_t {
 public:
  static void start() {
    pool_ = new pool_thread_t(1);
    on_serving_thread([] { state_ = new state_t(); });
    atexit([] {
      on_serving_thread([] { delete state_; });
      delete pool_;
    });
  }
  // The work, given the state, on thread 0.
  template <class work_t>
  static void run(const work_t &work) {
    on_serving_thread([&] { work(state_); });
  }

 private:
  template <class work_t>
  static void on_serving_thread(const work_t &work) {
    pool_->run([&] {
      on_thread_t there(threadnum_t(0));
      work();
    });
  }

  static inline pool_thread_t *pool_ = nullptr;
  static inline state_t *state_ = nullptr;
};

}  // namespace fuzz
