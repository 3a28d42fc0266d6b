#include "base/os/free_memory.hpp"

#include <malloc.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/os/jemalloc_control.hpp"

void give_back_free_memory() {
  if (const jemalloc_control_t control = jemalloc_control()) {
    // Its free pages go back only as they age; a purge of every arena returns them now. 4096 is the arena index
    // that names them all.
    (void)control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  malloc_trim(0);
}

void give_back_free_memory_as_it_ages() {
  if (const jemalloc_control_t control = jemalloc_control()) {
    bool on = true;
    // Refused only where the allocator was built without such threads: its pages then age as before.
    (void)control("background_thread", nullptr, nullptr, &on, sizeof(on));
  }
}

void give_back_pages(char *begin, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) / page * page;
  if (start < end) {
    // Advice only: memory that stays resident is no error.
    (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
  }
}
