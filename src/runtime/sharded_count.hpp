#pragma once
// A process-wide count that many threads change often: one slot per event-loop thread number, each on a cache line
// of its own and changed only by the thread of that number, with a plain load and store (no locked instruction);
// threads outside a pool share one more slot, which they change with an atomic add. Reading sums the slots. Only
// one pool runs at a time, so no two threads hold the same number.

#include <stdint.h>

#include <array>
#include <atomic>

#include "runtime/thread_id.hpp"

class sharded_count_t {
 public:
  void add(int64_t n) {
    const int thread = get_thread_id();
    if (thread < 0) {
      shared_.value.fetch_add(n, std::memory_order_relaxed);
      return;
    }
    std::atomic<int64_t> &own = slots_[thread].value;
    own.store(own.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  int64_t total() const {
    int64_t sum = shared_.value.load(std::memory_order_relaxed);
    for (const slot_t &slot : slots_) sum += slot.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) slot_t {
    std::atomic<int64_t> value{0};
  };
  std::array<slot_t, max_threads> slots_;
  slot_t shared_;
};
