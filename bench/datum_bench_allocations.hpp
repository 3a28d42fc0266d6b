#pragma once
// Counts the heap allocations of this thread (malloc, calloc and realloc, under operator new as well), so that a
// row can show how many of them one of its operations makes. The count costs one thread-local addition per call.

#include <stdint.h>

// The allocations this thread has made so far.
uint64_t allocations_so_far();
