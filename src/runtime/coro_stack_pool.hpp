#pragma once
// The process-wide pool of coroutine stack mappings. Unmapping a stack costs every CPU that runs the process a TLB
// flush, and a busy server ends coroutines past its threads' free lists by the thousand a second (mapping them again
// costs page faults besides); so the mappings of destroyed stacks, guard pages still protected, wait here for the
// next stacks made on any thread. The pool holds mappings of one size and at most 256 MiB of them.

#include <stddef.h>

// A mapping of `bytes` (guard page included) from the pool, or null when it has none of that size.
char *take_pooled_coro_stack(size_t bytes);
// Keeps the mapping for a later take; false, and the caller unmaps it, when the pool is full or of another size.
bool give_pooled_coro_stack(char *mapping, size_t bytes);
// The mappings the pool holds.
size_t pooled_coro_stack_count();
