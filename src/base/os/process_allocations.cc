// The process's allocation count from jemalloc's statistics of all arenas.

#include "base/os/process_allocations.hpp"

#include <stddef.h>

#include "base/os/jemalloc_control.hpp"

namespace {

// The statistic of all arenas, or empty when the allocator has none of that name (one built without statistics).
std::optional<uint64_t> statistic(jemalloc_control_t control, const char *name) {
  uint64_t value = 0;
  size_t size = sizeof(value);
  if (control(name, &value, &size, nullptr, 0) != 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint64_t> process_allocations() {
  const jemalloc_control_t control = jemalloc_control();
  if (control == nullptr)
    return std::nullopt;
  // The statistics are a snapshot taken at the last new epoch.
  uint64_t epoch = 1;
  size_t size = sizeof(epoch);
  if (control("epoch", &epoch, &size, &epoch, size) != 0)
    return std::nullopt;
  // The requests the arenas' size classes served, those through the threads' caches included (added up as the
  // caches flush). The arenas' own `nmalloc` counts only what they handed out, a whole cache's refill at once,
  // and misses nearly every allocation. 4096 is the arena index that names them all.
  const std::optional<uint64_t> small = statistic(control, "stats.arenas.4096.small.nrequests");
  const std::optional<uint64_t> large = statistic(control, "stats.arenas.4096.large.nrequests");
  if (!small || !large)
    return std::nullopt;
  return *small + *large;
}

void flush_thread_allocations() {
  if (const jemalloc_control_t control = jemalloc_control())
    (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
}
