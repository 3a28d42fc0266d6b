#include "arch/os/free_memory.hpp"

#include <malloc.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

void give_back_free_memory() { malloc_trim(0); }

void give_back_pages(char *begin, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) / page * page;
  if (start < end) {
    // Advice only: memory that stays resident is no error.
    (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
  }
}
