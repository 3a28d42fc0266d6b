#pragma once
// Asking for a range's cache lines all at once, ahead of a read through it.

#include <stddef.h>

// Prefetches the lines of [start, start + size) after the first, which the read that follows touches at once: their
// misses then overlap instead of coming one after another.
inline void prefetch_lines(const void *start, size_t size) {
  const char *const bytes = static_cast<const char *>(start);
  for (size_t line = 64; line < size; line += 64) __builtin_prefetch(bytes + line);
}
