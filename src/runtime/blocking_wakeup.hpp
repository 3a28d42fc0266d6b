#pragma once
// The wake-up of one plain thread by others, over a futex word: wake() before wait() is kept, so none is lost, and
// only a waiter that sleeps costs a system call on either side (one each, where a condition variable's signal made
// two).

#include <stdint.h>

#include <atomic>

class blocking_wakeup_t {
 public:
  blocking_wakeup_t() = default;
  blocking_wakeup_t(const blocking_wakeup_t &) = delete;
  blocking_wakeup_t &operator=(const blocking_wakeup_t &) = delete;

  // By the one waiting thread: returns once wake() has been called since the last return.
  void wait();
  // From any thread.
  void wake();

 private:
  enum : uint32_t { idle = 0, woken = 1, sleeping = 2 };
  std::atomic<uint32_t> state_{idle};
};
