#pragma once
// A process-wide count that many threads change often: one slot per event-loop thread number, and one for every
// other thread, each on a cache line of its own, so that a change is an atomic add nobody else contends for (threads
// of two pools that run at once may share a slot, which keeps the count right). Reading sums the slots.

#include <stdint.h>

#include <array>
#include <atomic>

#include "runtime/thread_id.hpp"

class sharded_count_t {
 public:
  void add(int64_t n) { slots_[get_thread_id() + 1].value.fetch_add(n, std::memory_order_relaxed); }
  int64_t total() const {
    int64_t sum = 0;
    for (const slot_t &slot : slots_) sum += slot.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) slot_t {
    std::atomic<int64_t> value{0};
  };
  std::array<slot_t, max_threads + 1> slots_;
};
