// The allocation functions of the datum benchmarks: the C library's own, with a count of this thread's calls. The
// executable's definitions take the place of the library's for every caller in the process.

#include "datum_bench_allocations.hpp"

#include <stddef.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
}

namespace {

thread_local uint64_t allocations = 0;

}  // namespace

uint64_t allocations_so_far() { return allocations; }

extern "C" {

void *malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
  ++allocations;
  return __libc_realloc(p, size);
}

}  // extern "C"
