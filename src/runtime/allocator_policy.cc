// The allocator's release thresholds, through glibc's mallopt.

#include "runtime/allocator_policy.hpp"

#include <malloc.h>

namespace {

// Blocks of at least this size get pages of their own (returned when freed); smaller ones come from the heap.
constexpr int mmap_threshold = 4 * 1024 * 1024;
// A heap gives memory back to the system only when this much is free at its top. Fixing both thresholds also
// stops the allocator from moving them as the process runs.
constexpr int trim_threshold = 2 * mmap_threshold;

}  // namespace

void set_allocator_release_policy() {
  // An allocator that ignores the settings (a sanitizer's own) keeps its policy; nothing else depends on them.
  mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
}
