#pragma once
// The heap memory that the calling thread has allocated and freed since it started, as the allocator counts it:
// jemalloc (linked into the server, or preloaded) keeps both counts per thread; glibc's malloc keeps none, and then
// both read as zero.

#include <stdint.h>

struct thread_allocations_t {
  uint64_t allocated;
  uint64_t freed;
};

// Whether the process's allocator counts what each thread allocates.
bool thread_allocations_counted();

// The calling thread's counts; zero when the allocator keeps none.
thread_allocations_t thread_allocations();
