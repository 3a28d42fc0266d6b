#pragma once
// Asking for cache lines ahead of the reads through them: one line, or a range of lines all at once.

#include <stddef.h>

// Asks for the line at the address, in an instruction the compiler keeps: a prefetch whose address comes from loads
// and that nothing else follows is otherwise optimized away with them. The address may be stale or null: it is
// never read, and the compiler learns nothing of it.
inline void prefetch_line(const void *address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

// Prefetches the lines of [start, start + size) after the first, which the read that follows touches at once: their
// misses then overlap instead of coming one after another.
inline void prefetch_lines(const void *start, size_t size) {
  const char *const bytes = static_cast<const char *>(start);
  for (size_t line = 64; line < size; line += 64) __builtin_prefetch(bytes + line);
}
