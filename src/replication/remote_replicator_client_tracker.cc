// The backfill timestamp tracker: recording backfilled stretches and streamed writes, and clipping the next write.

#include "replication/remote_replicator_client_tracker.hpp"

#include "base/errors.hpp"

backfill_timestamp_tracker_t::backfill_timestamp_tracker_t(const region_t &region, state_timestamp_t prev_timestamp)
    : region_(region), prev_timestamp_(prev_timestamp) {}

key_range_t::right_bound_t backfill_timestamp_tracker_t::get_backfill_threshold() const {
  if (entries_.empty())
    return key_range_t::right_bound_t(region_.inner.left);
  return entries_.back().first;
}

state_timestamp_t backfill_timestamp_tracker_t::get_current_timestamp() const {
  if (entries_.empty())
    return prev_timestamp_;
  return entries_.back().second;
}

bool backfill_timestamp_tracker_t::record_backfill(const key_range_t::right_bound_t &bound,
                                                   state_timestamp_t timestamp) {
  // The checks and the merging below keep both the bounds and the timestamps of the entries
  // strictly rising, which the clipping relies on. After (m, 10), a chunk up to p at 10 gives (p,
  // 10), and one up to t at 12 then adds (t, 12).
  if (bound <= get_backfill_threshold() || bound > region_.inner.right || timestamp < prev_timestamp_ ||
      (!entries_.empty() && timestamp < entries_.back().second))
    return false;
  if (!entries_.empty() && entries_.back().second == timestamp)
    entries_.back().first = bound;
  else
    entries_.emplace_back(bound, timestamp);
  return true;
}

bool backfill_timestamp_tracker_t::can_clip_next_write_backfilling() const {
  return entries_.size() >= 2 || (entries_.size() == 1 && entries_[0].first == region_.inner.right);
}

region_t backfill_timestamp_tracker_t::clip_next_write_paused(state_timestamp_t timestamp) const {
  guarantee(timestamp == prev_timestamp_.next(), "sanity check failed");
  // With prev_timestamp_ at 10 and the first stretch at 12, writes 11 and 12 get the empty region,
  // since the backfilled data holds them; write 13 is the first to be clipped to the stretch.
  if (entries_.empty() || prev_timestamp_ < entries_[0].second)
    return region_t();
  guarantee(entries_[0].second == prev_timestamp_);
  key_range_t keys = region_.inner;
  keys.right = entries_[0].first;
  return region_t(region_.beg, region_.end, keys);
}

region_t backfill_timestamp_tracker_t::clip_next_write_backfilling(state_timestamp_t timestamp) const {
  guarantee(can_clip_next_write_backfilling());
  return clip_next_write_paused(timestamp);
}

void backfill_timestamp_tracker_t::record_write(const region_t &clipped, state_timestamp_t timestamp) {
  prev_timestamp_ = timestamp;
  if (region_is_empty(clipped))
    return;
  entries_[0].second = timestamp;
  // With (m, 10) and (z, 11), write 11 raises the first stretch to 11, and dropping it leaves (z,
  // 11), which now starts at the region's left key. Without this merge the tracker would not
  // become homogeneous.
  if (entries_.size() >= 2 && entries_[1].second == timestamp)
    entries_.pop_front();
}

bool backfill_timestamp_tracker_t::is_homogeneous() const {
  return entries_.size() == 1 && entries_[0].first == region_.inner.right;
}
