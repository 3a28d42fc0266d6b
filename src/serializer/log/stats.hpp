#pragma once
// The statistics of one log-structured store, registered as the collection "serializer" in the caller's
// collection. The managers of the store update their counters directly.

#include <stdint.h>

#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "perfmon/duration_sampler.hpp"
#include "perfmon/rate_monitor.hpp"
#include "perfmon/sampler.hpp"

class log_serializer_stats_t {
 public:
  explicit log_serializer_stats_t(perfmon_collection_t *parent);
  log_serializer_stats_t(const log_serializer_stats_t &) = delete;
  log_serializer_stats_t &operator=(const log_serializer_stats_t &) = delete;

  // Bytes read from or written to the file, by any manager.
  void bytes_read(int64_t count);
  void bytes_written(int64_t count);

  perfmon_collection_t serializer_collection;

  perfmon_duration_sampler_t pm_serializer_block_reads;
  perfmon_counter_t pm_serializer_index_reads;
  perfmon_counter_t pm_serializer_block_writes;
  perfmon_duration_sampler_t pm_serializer_index_writes;
  perfmon_sampler_t pm_serializer_index_writes_size;
  perfmon_rate_monitor_t pm_serializer_read_bytes_per_sec;
  perfmon_counter_t pm_serializer_read_bytes_total;
  perfmon_rate_monitor_t pm_serializer_written_bytes_per_sec;
  perfmon_counter_t pm_serializer_written_bytes_total;
  perfmon_counter_t pm_extents_in_use;
  perfmon_counter_t pm_bytes_in_use;
  perfmon_counter_t pm_serializer_lba_extents;
  perfmon_counter_t pm_serializer_data_extents;
  perfmon_counter_t pm_serializer_data_extents_allocated;
  perfmon_counter_t pm_serializer_data_extents_gced;
  perfmon_counter_t pm_serializer_old_garbage_block_bytes;
  perfmon_counter_t pm_serializer_old_total_block_bytes;
  perfmon_counter_t pm_serializer_lba_gcs;

 private:
  perfmon_membership_t parent_membership_;
  perfmon_multi_membership_t members_;
};
