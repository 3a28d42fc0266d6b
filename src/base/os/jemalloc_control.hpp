#pragma once
// jemalloc's control call (mallctl), found at run time: the server links jemalloc, and a test or tool may run under
// glibc's malloc or a sanitizer's, where there is none.

#include <stddef.h>

using jemalloc_control_t = int (*)(const char *name, void *old_value, size_t *old_size, void *new_value,
                                   size_t new_size);

// The call when jemalloc is the process's allocator (linked or preloaded), otherwise null.
jemalloc_control_t jemalloc_control();
