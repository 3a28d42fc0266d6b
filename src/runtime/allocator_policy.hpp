#pragma once
// How the process's allocator hands memory back to the system: set once at start-up, before other threads run.

// Freed memory stays with the process up to a bound instead of going back to the system at once: the query path
// allocates and frees buffers of tens of kilobytes per query, and returning them each time costs a system call
// and a TLB flush that interrupts every other thread of the process.
void set_allocator_release_policy();
