#pragma once
// Giving the pages of freed heap memory back to the system. The allocator keeps what a large piece of work has
// freed for later use; after such work (a query of many megabytes) the process calls this to shrink back.

#include <stddef.h>

// Work that has held at least this much memory gives it back when it ends.
constexpr size_t large_work_bytes = 1 << 20;

// Returns the free pages of every heap to the system. Takes time in proportion to the heaps, so it is for the end
// of large work only.
void give_back_free_memory();

// From now on, freed pages go back to the system as they age, from a thread of the allocator's own, also in heaps
// that no thread uses any more (which otherwise keep them until their next use). For a serving process, once it has
// detached: the allocator's threads do not live on in a forked child.
void give_back_free_memory_as_it_ages();

// Returns the whole pages inside the bytes to the system; they read as zeros afterwards. For memory the process
// owns and will not read again before it frees it.
void give_back_pages(char *begin, size_t size);
