#pragma once
// Counts of the runtime's work, summed over the process, for finding how much of it a request costs: messages
// handed from one event-loop thread to another, wake-ups of a sleeping loop (writes of its eventfd) and coroutines
// started, and rows that reads of the table stores visit (each row of a range or point read that is loaded,
// whether or not it is then handed out); the event loops also keep the process's allocations countable. Off unless
// `counting` is set (the stage-times file of a serving process sets it); off, a count costs one load and a branch.

#include <stdint.h>

#include <atomic>

namespace work_counts {

enum class count_t { thread_messages, loop_wakeups, coroutines, rows_visited, count };

inline std::atomic<bool> counting{false};

void add_to(count_t which, int64_t n);

inline void add(count_t which, int64_t n = 1) {
  if (counting.load(std::memory_order_relaxed)) add_to(which, n);
}

// A pass of an event loop, before it may wait: while counting, now and then the thread's allocations are handed to
// the process's count (base/os/process_allocations.hpp), which would otherwise miss what the thread's allocator
// cache serves.
void loop_pass_counted();
inline void loop_pass() {
  if (counting.load(std::memory_order_relaxed))
    loop_pass_counted();
}

int64_t total(count_t which);
const char *name(count_t which);

}  // namespace work_counts
