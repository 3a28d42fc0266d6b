// The splice of a range changefeed's initial values with the changes that happen while they are read.

#include "changefeed/splice_stream.hpp"

#include "changefeed/change_document.hpp"
#include "changefeed/feed.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"

namespace ql {
namespace changefeed {

// Merges a stamped table read with the subscription's changes. Once a first read is in, each round
// of collect_batch() drains the queued changes, keeping what discard() lets through, then reads
// more rows and notes in stamped_ranges_ which keys each shard has read and at which stamp. The
// changes seen move next_stamp_wanted on, which lets advance_fenceposts() retire ranges. When the
// source is exhausted and no ranges are left, the base class takes over.
splice_stream_t::splice_stream_t(counted_t<datum_stream_t> src, std::unique_ptr<range_sub_t> sub, backtrace_id_t bt)
    : stream_t<range_sub_t>(std::move(sub), bt), src_(std::move(src)) {
  r_sanity_check(src_.has());
  for (const auto &[server, stamp] : this->sub()->start_stamps()) {
    stamped_range_t range;
    range.next_stamp_wanted = stamp;
    stamped_ranges_.emplace(server, std::move(range));
  }
}

bool splice_stream_t::discard(const change_val_t &change, const indexed_datum_t &side) {
  auto it = stamped_ranges_.find(change.source_stamp.first);
  r_sanity_check(it != stamped_ranges_.end());
  stamped_range_t &range = it->second;
  const uint64_t stamp = change.source_stamp.second;
  range.next_stamp_wanted = stamp + 1;
  const store_key_t key = side.btree_index_key ? store_key_t(*side.btree_index_key) : change.pkey;
  // Suppose the fence is at f and [f, m) was read at stamp 12. A change at c passes. One at h
  // passes from stamp 12 on but is dropped at 11, because the read already shows it. One at p is
  // dropped because its row is still to be read.
  if (key < range.fence_key)
    return false;
  const store_key_t &end = range.ranges.empty() ? range.fence_key : range.ranges.back().first.right.key();
  if (end <= key)
    return true;
  for (const auto &[keys, read_stamp] : range.ranges) {
    if (keys.contains_key(key))
      return stamp < read_stamp;
  }
  r_sanity_check(false);
  return false;
}

void splice_stream_t::advance_fenceposts() {
  for (auto &[server, range] : stamped_ranges_) {
    // Once the wanted stamp reaches a range's read stamp, the changes that read already included
    // have gone by, so keys below the range's end need no more comparing.
    while (!range.ranges.empty() && range.next_stamp_wanted >= range.ranges.front().second) {
      range.fence_key = range.ranges.front().first.right.key();
      range.ranges.pop_front();
    }
  }
}

bool splice_stream_t::caught_up() {
  if (ready_)
    return true;
  advance_fenceposts();
  for (const auto &[server, range] : stamped_ranges_) {
    if (!range.ranges.empty())
      return false;
  }
  // Squashing starts only now, when discard() no longer has to see each change's stamp; ready_
  // keeps this from running twice.
  sub()->begin_squashing();
  ready_ = true;
  return true;
}

void splice_stream_t::reconcile_stamps() {
  std::optional<std::map<uuid_u, uint64_t>> applied;
  for (auto &[server, range] : stamped_ranges_) {
    auto it = sub()->stamps().find(server);
    r_sanity_check(it != sub()->stamps().end());
    // Changes accepted but still queued keep the subscription's stamp above the wanted one.
    // Jumping ahead then would retire ranges before discard() had judged those changes.
    if (range.next_stamp_wanted < it->second)
      continue;
    if (!applied) {
      if (sub()->feed() == nullptr) {
        sub()->throw_if_stopped();
        guarantee(false, "[exc]");
      }
      applied = sub()->feed()->copy_applied_stamps();
    }
    auto f = applied->find(server);
    // The feed's figure is the last stamp applied, so 20 makes 21 the wanted one. This lets a
    // server whose changes queued nothing here still reach its read stamps.
    if (f != applied->end())
      range.next_stamp_wanted = std::max(range.next_stamp_wanted, f->second + 1);
  }
}

void splice_stream_t::record_read(const active_state_t &state) {
  for (const auto &[server, covered] : state.covered_by_shard) {
    auto it = stamped_ranges_.find(server);
    r_sanity_check(it != stamped_ranges_.end());
    stamped_range_t &range = it->second;
    key_range_t keys = covered.first;
    if (keys.right.unbounded)
      keys.right = key_range_t::right_bound_t(store_key_t::max());
    if (range.ranges.empty()) {
      range.fence_key = keys.left;
      range.ranges.emplace_back(keys, covered.second);
    } else if (range.ranges.back().second == covered.second) {
      // Relies on a shard being read from left to right without gaps: discard() asserts that a key
      // between the fence and the last range's end lies in one of the ranges.
      range.ranges.back().first.right = keys.right;
    } else {
      range.ranges.emplace_back(keys, covered.second);
    }
  }
}

std::vector<datum_t> splice_stream_t::collect_batch(env_t *env, const batchspec_t &batchspec) {
  batcher_t batcher = batchspec.make_batcher();
  std::vector<datum_t> ret;
  while (ret.empty()) {
    r_sanity_check(!batcher.should_send_batch());
    if (src_->is_exhausted() && caught_up())
      return stream_t<range_sub_t>::collect_batch(env, batchspec);
    // Before the first read there are no ranges to judge a change by, so changes stay queued.
    if (started_) {
      while (sub()->queue()->size() != 0 && !batcher.should_send_batch()) {
        const change_val_t change = sub()->take_change();
        const bool discard_old = change.old_val && discard(change, *change.old_val);
        const bool discard_new = change.new_val && discard(change, *change.new_val);
        datum_t doc = change_document_of(change, discard_old, discard_new, sub()->include_types());
        if (doc.has()) {
          batcher.note_el(doc);
          ret.push_back(std::move(doc));
        }
      }
      reconcile_stamps();
      advance_fenceposts();
    } else if (sub()->include_states()) {
      ret.push_back(sub()->add_type(make_state_document(1), change_type_t::STATE));
    }
    if (!src_->is_exhausted() && !batcher.should_send_batch()) {
      const std::vector<datum_t> rows = src_->next_batch(env, batchspec.with_sorting_override(sorting_t::UNORDERED));
      active_state_ = src_->get_active_state();
      r_sanity_check(active_state_.has_value());
      record_read(*active_state_);
      started_ = true;
      for (const datum_t &row : rows) {
        change_document_request_t request;
        request.new_val = row;
        request.discard_old = true;
        datum_t doc = make_change_document(request);
        if (doc.has())
          ret.push_back(sub()->add_type(std::move(doc), change_type_t::INITIAL));
      }
      if (rows.empty())
        r_sanity_check(src_->is_exhausted());
    } else if (ret.empty()) {
      // The read is done but some shard still lags behind it; the pause keeps the loop from
      // spinning while there is nothing to hand out.
      signal_timer_t pause(50);
      wait_interruptible(&pause, env->interruptor);
    }
  }
  return ret;
}

}  // namespace changefeed
}  // namespace ql
