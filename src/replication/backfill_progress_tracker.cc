// The backfill progress records of a table: one map a thread, gathered into one copy for the jobs listing.

#include "replication/backfill_progress_tracker.hpp"

#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/threading.hpp"

backfill_progress_tracker_t::progress_tracker_t *backfill_progress_tracker_t::insert_progress_tracker(
    const region_t &region) {
  return &progress_trackers_.get()->try_emplace(region).first->second;
}

std::map<region_t, backfill_progress_tracker_t::progress_tracker_t>
backfill_progress_tracker_t::get_progress_trackers() {
  std::map<region_t, progress_tracker_t> result;
  pmap(get_thread_count(), [&](int64_t thread) {
    std::map<region_t, progress_tracker_t> copy;
    {
      on_thread_t thread_switcher(static_cast<threadnum_t>(thread));
      copy = *progress_trackers_.get();
    }
    // A region is backfilled on one thread only.
    for (const auto &entry : copy) {
      const auto res = result.insert(entry);
      guarantee(res.second);
    }
  });
  return result;
}
