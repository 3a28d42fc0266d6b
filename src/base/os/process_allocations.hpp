#pragma once
// How many allocations the whole process has made since it started, as the allocator counts them: jemalloc keeps
// the count in its statistics, glibc's malloc keeps none.

#include <stdint.h>

#include <optional>

// The count, refreshed from every arena; empty when the allocator keeps no statistics. It takes the allocator's
// statistics lock of each arena, so it is for reports now and then, not for a query's path. What a thread's cache
// served is counted only once the cache is flushed: a thread that frees what it allocates may not flush it for as
// long as it runs, so each counted thread flushes it now and then.
std::optional<uint64_t> process_allocations();

// Flushes the calling thread's allocator cache, which adds what it served to the count. The cache then refills.
void flush_thread_allocations();
