#pragma once
// How far each backfill into a replica on this server has come, so that the jobs listing can show running
// backfills with their source, age and progress. A table manager keeps one for its table; the backfilling code
// writes the records on the threads of the replicas' stores.

#include <stdint.h>

#include <map>

#include "core/concurrency/one_per_thread.hpp"
#include "region/hash_region.hpp"
#include "rpc/connectivity/server_id.hpp"

class backfill_progress_tracker_t {
 public:
  // One backfill of one region.
  class progress_tracker_t {
   public:
    bool operator==(const progress_tracker_t &other) const = default;

    // The backfill has covered the whole region. A backfill that has only paused between sessions (it gave its
    // turn to another) is not ready and stays listed as running.
    bool is_ready = false;
    // Wall-clock microseconds since 1970 at which the backfill began.
    uint64_t start_time = 0;
    // The server the data comes from; the unset id until the backfill fills it.
    server_id_t source_server_id = server_id_t::from_uuid(uuid_u());
    // The fraction of the region done, from 0.0 to 1.0.
    double progress = 0.0;
    // Counts every step the backfill takes (each stage it enters, each part of the data it commits), so that a
    // watcher can tell a backfill that moves from one that is stuck.
    uint64_t steps = 0;
    // What the backfill is doing or waiting for, as a phrase for log lines.
    const char *stage = "starting";
  };

  backfill_progress_tracker_t() = default;
  backfill_progress_tracker_t(const backfill_progress_tracker_t &) = delete;
  backfill_progress_tracker_t &operator=(const backfill_progress_tracker_t &) = delete;

  // The calling thread's record of the region, made (as a default record) if there is none. It lives as long as the
  // tracker and may be used on this thread only.
  progress_tracker_t *insert_progress_tracker(const region_t &region);

  // A copy of every thread's records. A region is backfilled on one thread only.
  std::map<region_t, progress_tracker_t> get_progress_trackers();

 private:
  one_per_thread_t<std::map<region_t, progress_tracker_t>> progress_trackers_;
};
