// The per-region bookkeeping of lazy table reads and the cursor of one region during a merge.

#include "shard/active_ranges.hpp"

#include <tuple>
#include <utility>

#include "base/errors.hpp"
#include "datum/error.hpp"

namespace ql {

const char *hash_range_state_name(hash_range_state_t state) {
  switch (state) {
    case hash_range_state_t::ACTIVE:
      return "ACTIVE";
    case hash_range_state_t::SATURATED:
      return "SATURATED";
    case hash_range_state_t::EXHAUSTED:
      return "EXHAUSTED";
  }
  unreachable();
}

hash_range_with_cache_t::hash_range_with_cache_t(uuid_u shard_id, const key_range_t &range, raw_stream_t cached,
                                                 hash_range_state_t _state)
    : changefeed_shard_id(shard_id), key_range(range), cache(std::move(cached)), state(_state) {}

// A region can be EXHAUSTED with rows still waiting in its cache, so the state alone does not end
// the read.
bool hash_range_with_cache_t::totally_exhausted() const {
  return state == hash_range_state_t::EXHAUSTED && cache.empty();
}

// One ACTIVE region settles the answer at once; a SATURATED one is only remembered, since an
// ACTIVE one may follow. A group without regions comes out EXHAUSTED.
hash_range_state_t hash_range_group_t::state() const {
  bool seen_saturated = false;
  for (const auto &[hash_range, region] : by_hash_range) {
    switch (region.state) {
      case hash_range_state_t::ACTIVE:
        return hash_range_state_t::ACTIVE;
      case hash_range_state_t::SATURATED:
        seen_saturated = true;
        break;
      case hash_range_state_t::EXHAUSTED:
        break;
      default:
        unreachable();
    }
  }
  return seen_saturated ? hash_range_state_t::SATURATED : hash_range_state_t::EXHAUSTED;
}

bool hash_range_group_t::totally_exhausted() const {
  for (const auto &[hash_range, region] : by_hash_range) {
    if (!region.totally_exhausted())
      return false;
  }
  return true;
}

bool active_ranges_t::totally_exhausted() const {
  for (const auto &[key_range, group] : by_key_range) {
    if (!group.totally_exhausted())
      return false;
  }
  return true;
}

int64_t active_ranges_t::readable_regions() const {
  int64_t n = 0;
  for (const auto &[key_range, group] : by_key_range) {
    // The comparison adds 1 or 0, so SATURATED regions count too: one ACTIVE, one SATURATED and
    // one EXHAUSTED region give 2.
    for (const auto &[hash_range, region] : group.by_hash_range) n += region.state != hash_range_state_t::EXHAUSTED;
  }
  return n;
}

active_ranges_t make_active_ranges(const stream_t &stream, const key_range_t &requested,
                                   const std::optional<std::map<region_t, uuid_u>> &shard_ids, bool is_index_read) {
  active_ranges_t out;
  // The regions of one key range mostly come one after the other (those of a table shard's CPU shards), in the order
  // of their hash ranges: the group of the last one is looked up again only for another key range, and a region goes
  // in at the end of its group. No region comes twice.
  hash_range_group_t *group = nullptr;
  const key_range_t *group_range = nullptr;
  auto add = [&](const region_t &region, uuid_u shard_id) {
    // The null test must come first, because group_range is also null until the first region. Both
    // pointers stay valid while more groups are added, since a std::map does not move its nodes.
    if (group == nullptr || !(region.inner == *group_range)) {
      // A key range that comes back after another one finds its existing group here, and the
      // regions already in it are kept.
      auto it = out.by_key_range.try_emplace(region.inner).first;
      group = &it->second;
      group_range = &it->first;
    }
    // Built in place: a key range is copied whole, however it is moved.
    const auto place = [&](const key_range_t &range) {
      auto &regions = group->by_hash_range;
      // The end is only a hint: a region that arrives out of hash order still lands in its sorted
      // place, just with a slower search.
      regions.emplace_hint(regions.end(), std::piecewise_construct, std::forward_as_tuple(region.beg, region.end),
                           std::forward_as_tuple(shard_id, range, raw_stream_t(), hash_range_state_t::ACTIVE));
    };
    if (is_index_read) {
      // The requested range holds index keys here and region.inner holds primary keys, so
      // intersecting the two would drop rows.
      place(requested);
    } else {
      place(region.inner.intersection(requested));
    }
  };
  for (const auto &[region, keyed] : stream.substreams) {
    uuid_u shard_id = nil_uuid();
    if (shard_ids.has_value()) {
      auto shard_id_it = shard_ids->find(region);
      // With stamps, a region that answered must have a shard id; going on without one would leave
      // the region with a nil id in a stamped read.
      r_sanity_check(shard_id_it != shard_ids->end());
      shard_id = shard_id_it->second;
    }
    add(region, shard_id);
  }
  // Regions the stamps name but that returned nothing are found empty by the merge that follows.
  if (shard_ids.has_value()) {
    for (const auto &[region, shard_id] : *shard_ids) {
      // Regions that answered were added by the loop above, with this same id.
      if (!stream.substreams.contains(region))
        add(region, shard_id);
    }
  }
  return out;
}

merge_cursor_t::merge_cursor_t(sorting_t _sorting, hash_range_with_cache_t *_cached, keyed_stream_t *_fresh)
    : sorting(_sorting), cached(_cached), fresh(_fresh) {
  r_sanity_check(_cached != nullptr);
}

const store_key_t &merge_cursor_t::best_next_key() const {
  r_sanity_check(!finished);
  if (cache_index < cached->cache.size())
    return cached->cache[cache_index].key;
  if (fresh != nullptr && fresh_index < fresh->stream.size())
    return fresh->stream[fresh_index].key;
  const key_range_t &range = cached->key_range;
  // With no row at hand, the end of the range where reading resumes stands in for the next key:
  // the right end when descending, the left end otherwise. An empty range gives the key that sorts
  // last in the read's direction, so it holds back no other region.
  if (sorting == sorting_t::DESCENDING) {
    if (range.is_empty())
      return store_key_t::min();
    return range.right.unbounded ? store_key_t::max() : range.right.key();
  }
  return range.is_empty() ? store_key_t::max() : range.left;
}

bool merge_cursor_t::pop_into(std::vector<rget_item_t> *out) {
  r_sanity_check(!finished);
  if (cache_index < cached->cache.size()) {
    // The row is moved out but its slot stays until finish(), which needs the original sizes and
    // the index to tell taken rows from remaining ones.
    out->push_back(std::move(cached->cache[cache_index++]));
    return true;
  }
  if (fresh != nullptr && fresh_index < fresh->stream.size()) {
    out->push_back(std::move(fresh->stream[fresh_index++]));
    return true;
  }
  return false;
}

void merge_cursor_t::finish() {
  r_sanity_check(!finished);
  switch (cached->state) {
    case hash_range_state_t::ACTIVE:
      // Cached rows go out before fresh ones, so if there are any, cache_index alone tells whether
      // the merge used this region. With 3 cached rows and none taken it becomes SATURATED; with
      // one taken it stays ACTIVE.
      if (cached->cache.size() != 0) {
        if (cache_index == 0)
          cached->state = hash_range_state_t::SATURATED;
      } else if (fresh != nullptr && fresh->stream.size() != 0) {
        if (fresh_index == 0)
          cached->state = hash_range_state_t::SATURATED;
      } else {
        // An ACTIVE region must bring at least one cached or fresh row to the merge. One with
        // nothing more to give has to be marked EXHAUSTED before this call.
        r_sanity_check(false);
      }
      break;
    case hash_range_state_t::SATURATED:
      // A region is held back only because of unused rows, so its cache cannot be empty. Taking
      // one of them makes the region ACTIVE again.
      r_sanity_check(cached->cache.size() != 0);
      if (cache_index != 0)
        cached->state = hash_range_state_t::ACTIVE;
      break;
    // This state is final, even if rows remain to be handed out.
    case hash_range_state_t::EXHAUSTED:
      break;
    default:
      unreachable();
  }
  // Without fresh rows and with nothing taken, the cache is already what remains, so it is left as
  // it is.
  if (fresh != nullptr || cache_index != 0) {
    raw_stream_t rest;
    const size_t fresh_left = fresh != nullptr ? fresh->stream.size() - fresh_index : 0;
    // With 5 cached rows of which 2 were taken, and 4 fresh rows, this reserves 5 - 2 + 4 = 7. The
    // cached rows go in first because they were read earlier, which keeps the cache in read order.
    rest.reserve(cached->cache.size() - cache_index + fresh_left);
    for (size_t i = cache_index; i < cached->cache.size(); ++i) rest.push_back(std::move(cached->cache[i]));
    if (fresh != nullptr) {
      for (size_t i = fresh_index; i < fresh->stream.size(); ++i) rest.push_back(std::move(fresh->stream[i]));
    }
    cached->cache = std::move(rest);
  }
  // From here on the other methods and a second finish() fail their checks, as the indexes no
  // longer match the new cache.
  finished = true;
}

}  // namespace ql
