#pragma once
// The numbers that steer data-block garbage collection: the garbage ratio, when collection starts and stops, how
// many workers run for a ratio, which I/O priority they use, and when a young extent becomes old.

#include <stddef.h>
#include <stdint.h>

// Collection starts above this garbage ratio...
//
// Under updates spread evenly over a table the garbage spreads evenly too, so the extents collection picks are
// only a little more garbage than the file, and every byte it gives back costs the live bytes it copies with it: at
// a ratio of a fifth those were about three quarters of each extent (two thirds of the disk's writes under durable
// updates), at a third still about as many bytes as the updates wrote themselves. Durable writes wait for the syncs
// that carry these bytes, so a file may hold up to half of garbage, which its collection copies for about half as
// many bytes again.
constexpr double GC_START_RATIO = 0.5;
// ...its workers keep going while the ratio stays above this one...
constexpr double GC_STOP_RATIO = 0.45;
// ...and above this one they read and write through the high-priority account, with all workers running.
constexpr double GC_HIGH_PRIORITY_RATIO = 0.65;

constexpr size_t MAX_GC_WORKERS = 64;

constexpr int32_t GC_IO_PRIORITY_LOW = 8;
constexpr int32_t GC_IO_PRIORITY_HIGH = 256;

// Retired extents stay young (and out of reach of collection) while there are at most this many of them and while
// at most this many microseconds have passed since they were made active.
constexpr size_t MAX_YOUNG_EXTENTS = 50;
constexpr uint64_t YOUNG_EXTENT_TIMELIMIT_MICROS = 50000;

// The garbage of the old extents over the space that collection could give back or reuse: 0 without old extents.
double garbage_ratio_of(int64_t old_garbage_block_bytes, int64_t old_total_block_bytes, uint32_t free_extents,
                        uint64_t extent_size);

// 1 below the start ratio, all 64 from the high-priority ratio on, and a linear share in between.
size_t wanted_gc_workers(double ratio);

// Whether a young extent made active at `timestamp` has been young for too long at `now` (both microseconds since
// 1970). A timestamp in the future (the clock was set back) counts as expired.
bool young_extent_expired(int64_t timestamp, int64_t now);
