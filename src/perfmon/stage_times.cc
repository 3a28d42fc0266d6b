// The process-wide sums of the durable write path's stages.

#include "perfmon/stage_times.hpp"

#include <array>
#include <atomic>

#include "base/os/process_allocations.hpp"
#include "perfmon/cache_line_padded.hpp"

namespace stage_times {

namespace {

constexpr size_t stage_count = static_cast<size_t>(stage_t::count);

const char *const stage_names[stage_count] = {
    "queued_for_flush",     "flush_block_writes", "flush_index_turn",  "flush_index_write",
    "flush_completion",     "lba_write",          "metablock_durable", "metablock_sync",
    "metablock_slot_write", "disk_to_stack",      "disk_waiting",      "disk_running",
    "disk_to_callback",     "data_sync",          "write_round_trip",  "write_admission",
    "write_rows",           "write_commit",
};

struct sums_t {
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> nanoseconds{0};
};

// Each stage on a cache line of its own: the threads that add to different stages do not share one.
std::array<cache_line_padded_t<sums_t>, stage_count> sums;

}  // namespace

void add(stage_t stage, ticks_t duration) {
  sums_t &sum = sums[static_cast<size_t>(stage)].value;
  sum.count.fetch_add(1, std::memory_order_relaxed);
  sum.nanoseconds.fetch_add(duration, std::memory_order_relaxed);
}

std::string report() {
  std::string lines;
  for (size_t i = 0; i < stage_count; ++i) {
    const sums_t &sum = sums[i].value;
    lines += std::string(stage_names[i]) + " " + std::to_string(sum.count.load(std::memory_order_relaxed)) + " " +
             std::to_string(sum.nanoseconds.load(std::memory_order_relaxed)) + "\n";
  }
  // The runtime's counts, as stages of no time.
  for (size_t i = 0; i < static_cast<size_t>(work_counts::count_t::count); ++i) {
    const auto which = static_cast<work_counts::count_t>(i);
    lines += std::string(work_counts::name(which)) + " " + std::to_string(work_counts::total(which)) + " 0\n";
  }
  if (const std::optional<uint64_t> allocations = process_allocations())
    lines += "allocations " + std::to_string(*allocations) + " 0\n";
  return lines;
}

}  // namespace stage_times
