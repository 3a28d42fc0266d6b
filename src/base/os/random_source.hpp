#pragma once
// The operating system's cryptographic random source.

#include <stddef.h>

// Fills the buffer completely; returns 0 or an errno value.
int os_fill_random(void *buffer, size_t n);
