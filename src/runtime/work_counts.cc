// The process-wide counts of the runtime's work.

#include "runtime/work_counts.hpp"

#include <array>

#include "base/os/process_allocations.hpp"
#include "base/time.hpp"
#include "runtime/sharded_count.hpp"

namespace work_counts {

namespace {

constexpr size_t kinds = static_cast<size_t>(count_t::count);

std::array<sharded_count_t, kinds> sums;

const char *const names[kinds] = {"thread_messages", "loop_wakeups", "coroutines", "rows_visited"};

}  // namespace

void add_to(count_t which, int64_t n) { sums[static_cast<size_t>(which)].add(n); }

void loop_pass_counted() {
  // Often enough for the stage file's 200 ms, rarely enough that the refills of the cache cost nothing; the clock
  // is read every so many passes, which a busy loop makes in far less than that time.
  constexpr ticks_t between_flushes = 100 * 1000 * 1000;
  constexpr uint32_t passes_between_looks = 64;
  thread_local ticks_t flushed_at = 0;
  thread_local uint32_t passes = 0;
  if (++passes % passes_between_looks != 0)
    return;
  const ticks_t now = get_ticks();
  if (now - flushed_at < between_flushes)
    return;
  flushed_at = now;
  flush_thread_allocations();
}

int64_t total(count_t which) { return sums[static_cast<size_t>(which)].total(); }

const char *name(count_t which) { return names[static_cast<size_t>(which)]; }

}  // namespace work_counts
