#pragma once
// backfill_timestamp_tracker_t: while a secondary backfills, the timestamp up to which each stretch of the
// backfilled keys is current, so that each streamed write is applied to exactly the keys that do not hold it yet.
// Entry i covers the keys from the previous entry's bound (the first: from the region's left key) to its own bound,
// across the region's hash range; keys beyond the last bound are not backfilled yet.

#include <deque>
#include <utility>

#include "base/state_timestamp.hpp"
#include "btree/nodes/key_range.hpp"
#include "region/hash_region.hpp"

class backfill_timestamp_tracker_t {
 public:
  // prev_timestamp: the timestamp of the last streamed write dealt with.
  backfill_timestamp_tracker_t(const region_t &region, state_timestamp_t prev_timestamp);

  state_timestamp_t get_prev_timestamp() const { return prev_timestamp_; }
  // The bound up to which the keys are backfilled: the last entry's, or the region's left key.
  key_range_t::right_bound_t get_backfill_threshold() const;
  // The timestamp of the last backfilled stretch, or prev_timestamp when none is.
  state_timestamp_t get_current_timestamp() const;

  // The keys up to the bound are now backfilled, as of the timestamp. False, changing nothing, for a stretch that
  // does not follow the last one or is older than the last one or than the last streamed write: a backfill that
  // sent it broke its order.
  bool record_backfill(const key_range_t::right_bound_t &bound, state_timestamp_t timestamp);

  // Whether the first entry's bound is final: another entry follows it, or it reaches the region's end.
  bool can_clip_next_write_backfilling() const;
  // The part of the region that the write after prev_timestamp must be applied to: the first stretch when it has
  // caught up with prev_timestamp, else nothing (the empty region). The backfilling form needs
  // can_clip_next_write_backfilling().
  region_t clip_next_write_paused(state_timestamp_t timestamp) const;
  region_t clip_next_write_backfilling(state_timestamp_t timestamp) const;
  // The write of the timestamp was applied to the clipped region.
  void record_write(const region_t &clipped, state_timestamp_t timestamp);

  // One entry that covers the whole region.
  bool is_homogeneous() const;

 private:
  region_t region_;
  state_timestamp_t prev_timestamp_;
  std::deque<std::pair<key_range_t::right_bound_t, state_timestamp_t>> entries_;
};
