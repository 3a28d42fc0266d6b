// The per-thread allocation counts of jemalloc, through its control call found at run time.
#include "base/os/thread_allocations.hpp"

#include <stddef.h>

#include "base/os/jemalloc_control.hpp"

namespace {

// Where the allocator keeps the calling thread's two counts; null when it keeps none.
struct counters_t {
  const uint64_t *allocated = nullptr;
  const uint64_t *freed = nullptr;
};

counters_t find_counters() {
  counters_t counters;
  const jemalloc_control_t control = jemalloc_control();
  if (control == nullptr) {
    return counters;
  }
  uint64_t *allocated = nullptr;
  uint64_t *freed = nullptr;
  size_t size = sizeof(allocated);
  if (control("thread.allocatedp", &allocated, &size, nullptr, 0) != 0) {
    return counters;
  }
  size = sizeof(freed);
  if (control("thread.deallocatedp", &freed, &size, nullptr, 0) != 0) {
    return counters;
  }
  counters.allocated = allocated;
  counters.freed = freed;
  return counters;
}

const counters_t &thread_counters() {
  static thread_local const counters_t counters = find_counters();
  return counters;
}

}  // namespace

bool thread_allocations_counted() { return thread_counters().allocated != nullptr; }

thread_allocations_t thread_allocations() {
  const counters_t &counters = thread_counters();
  if (counters.allocated == nullptr) {
    return thread_allocations_t{0, 0};
  }
  return thread_allocations_t{*counters.allocated, *counters.freed};
}
