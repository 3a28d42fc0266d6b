// The garbage ratio, the worker count and the young-extent age test of data-block garbage collection.

#include "serializer/log/gc_policy.hpp"

#include <algorithm>

// Stateless arithmetic for steering collection: the caller supplies the byte counts, the ratio and
// the clock.
double garbage_ratio_of(int64_t old_garbage_block_bytes, int64_t old_total_block_bytes, uint32_t free_extents,
                        uint64_t extent_size) {
  if (old_total_block_bytes == 0)
    return 0.0;
  return static_cast<double>(old_garbage_block_bytes) /
         (static_cast<double>(free_extents) * static_cast<double>(extent_size) +
          static_cast<double>(old_total_block_bytes));
}

size_t wanted_gc_workers(double ratio) {
  if (ratio < GC_START_RATIO)
    return 1;
  if (ratio >= GC_HIGH_PRIORITY_RATIO)
    return MAX_GC_WORKERS;
  const double share = (ratio - GC_START_RATIO) / (GC_HIGH_PRIORITY_RATIO - GC_START_RATIO);
  // A ratio of 0.6 gives a share of about 0.667, truncated to 42 of 64, so 43 workers run.
  const size_t n = static_cast<size_t>(share * static_cast<double>(MAX_GC_WORKERS));
  return std::min(n + 1, MAX_GC_WORKERS);
}

bool young_extent_expired(int64_t timestamp, int64_t now) {
  // Unsigned subtraction makes a `now` one microsecond before `timestamp` wrap to 2^64 - 1, which
  // counts as expired; exactly 50000 elapsed does not.
  return static_cast<uint64_t>(now) - static_cast<uint64_t>(timestamp) > YOUNG_EXTENT_TIMELIMIT_MICROS;
}
