#pragma once
// The store under the engine layers of the storage benchmark: a new log-structured store under a merger in one data
// file, with as many merged writes at once as a table's file has, its statistics hung in the process-wide
// collection, and the measurement of a mix over it.

#include <stdint.h>

#include <functional>
#include <string>

#include "disk/disk_io_service.hpp"
#include "perfmon/core.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/merger.hpp"
#include "storage_bench.hpp"

namespace storage_bench {

// Blocks written per step while preloading: one index write, or one write transaction.
constexpr uint64_t PRELOAD_BATCH = 64;

// Made and destroyed on a thread of the pool.
class bench_store_t {
 public:
  // Creates the store in the file at path.
  explicit bench_store_t(const std::string &path);

  serializer_t *serializer() { return &ser_; }
  disk_io_service_t *io() { return &io_; }
  // Where the layers above the store hang their own statistics.
  perfmon_collection_t *stats() { return &stats_; }

  // The bytes the store has written so far, by its own statistic.
  double written_bytes() const;

  // Runs the mix of op_count operations, timing it and counting the bytes the store writes meanwhile.
  result_t measure(uint64_t op_count, const std::function<void()> &mix);

 private:
  disk_io_service_t io_;
  filepath_file_opener_t opener_;
  perfmon_collection_t stats_;
  perfmon_membership_t stats_membership_;
  merger_serializer_t ser_;
};

// Runs body on a pool of one thread over a new store in the file at path, and returns what body returns.
result_t run_over_new_store(const std::string &path, const std::function<result_t(bench_store_t *)> &body);

}  // namespace storage_bench
