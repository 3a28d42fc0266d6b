/*
 * Gives each statistic its published name and ties the store's collection to the caller's. The
 * managers change most counters directly, while file traffic goes through two methods that keep a
 * rate and a total in step.
 */
#include "serializer/log/stats.hpp"

namespace {
// The window of every sampler and rate monitor.
const ticks_t STATS_WINDOW = secs_to_ticks(1);
}  // namespace

// The published names can differ from the members' names: pm_bytes_in_use appears as
// serializer_file_size_bytes. A new statistic needs an entry in this list as well as a member. The
// two memberships are declared after everything they refer to, so they are built last and
// destroyed first, while the statistics and the collection still exist.
log_serializer_stats_t::log_serializer_stats_t(perfmon_collection_t *parent)
    : pm_serializer_block_reads(STATS_WINDOW, false),
      pm_serializer_index_writes(STATS_WINDOW, false),
      pm_serializer_index_writes_size(STATS_WINDOW, false),
      pm_serializer_read_bytes_per_sec(STATS_WINDOW),
      pm_serializer_written_bytes_per_sec(STATS_WINDOW),
      parent_membership_(parent, &serializer_collection, "serializer"),
      members_(&serializer_collection,
               {{&pm_serializer_block_reads, "serializer_block_reads"},
                {&pm_serializer_index_reads, "serializer_index_reads"},
                {&pm_serializer_block_writes, "serializer_block_writes"},
                {&pm_serializer_index_writes, "serializer_index_writes"},
                {&pm_serializer_index_writes_size, "serializer_index_writes_size"},
                {&pm_serializer_read_bytes_per_sec, "serializer_read_bytes_per_sec"},
                {&pm_serializer_read_bytes_total, "serializer_read_bytes_total"},
                {&pm_serializer_written_bytes_per_sec, "serializer_written_bytes_per_sec"},
                {&pm_serializer_written_bytes_total, "serializer_written_bytes_total"},
                {&pm_extents_in_use, "serializer_extents_in_use"},
                {&pm_bytes_in_use, "serializer_file_size_bytes"},
                {&pm_serializer_lba_extents, "serializer_lba_extents"},
                {&pm_serializer_data_extents, "serializer_data_extents"},
                {&pm_serializer_data_extents_allocated, "serializer_data_extents_allocated"},
                {&pm_serializer_data_extents_gced, "serializer_data_extents_gced"},
                {&pm_serializer_old_garbage_block_bytes, "serializer_old_garbage_block_bytes"},
                {&pm_serializer_old_total_block_bytes, "serializer_old_total_block_bytes"},
                {&pm_serializer_lba_gcs, "serializer_lba_gcs"}}) {}

// One count feeds both figures: a read of 4096 bytes records 4096.0 in the one-second rate and
// adds 4096 to the running total.
void log_serializer_stats_t::bytes_read(int64_t count) {
  pm_serializer_read_bytes_per_sec.record(static_cast<double>(count));
  pm_serializer_read_bytes_total.get() += count;
}

void log_serializer_stats_t::bytes_written(int64_t count) {
  // The monitor takes a double, which holds whole counts exactly up to 2^53.
  pm_serializer_written_bytes_per_sec.record(static_cast<double>(count));
  pm_serializer_written_bytes_total.get() += count;
}
