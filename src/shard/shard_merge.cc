// The merge of one lazy read's answer into the next batch of rows, and the bookkeeping it updates.

#include "shard/shard_merge.hpp"

#include <iterator>
#include <map>
#include <numeric>
#include <utility>

#include "datum/error.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

// The ordered merge yields the coroutine at every this many passes.
constexpr uint64_t passes_per_yield = 2000;

// The one ungrouped stream of a lazy read's answer; none of its rows when there are none.
stream_t *ungrouped_stream(rget_read_response_t *res, stream_t *empty) {
  grouped_t<stream_t> *gs = std::get_if<grouped_t<stream_t>>(&res->result.as_variant());
  r_sanity_check(gs != nullptr);
  if (gs->m.empty())
    return empty;
  r_sanity_check(gs->m.size() == 1 && !gs->m.begin()->first.has());
  return &gs->m.begin()->second;
}

// Moves the region's remaining range past what its shard returned in this answer (fresh may be null).
void advance_region(sorting_t sorting, const keyed_stream_t *fresh,
                    std::pair<const hash_range_t, hash_range_with_cache_t> *region) {
  auto &hash_pair = *region;
  key_range_t &range = hash_pair.second.key_range;
  if (sorting != sorting_t::DESCENDING) {
    if (fresh != nullptr && fresh->last_key != store_key_t::max()) {
      store_key_t next = fresh->last_key;
      const bool incremented = next.increment();
      r_sanity_check(incremented);
      range.left = next;
    } else {
      range.left = range.right.unbounded ? store_key_t::max() : range.right.key();
    }
  } else {
    range.right = key_range_t::right_bound_t(fresh != nullptr && fresh->last_key != store_key_t::min() ? fresh->last_key
                                                                                                       : range.left);
  }
  if (fresh == nullptr) {
    r_sanity_check(hash_pair.second.key_range.is_empty());
    hash_pair.second.state = hash_range_state_t::EXHAUSTED;
  } else if (range.is_empty()) {
    hash_pair.second.state = hash_range_state_t::EXHAUSTED;
  }
}

// The substream of the region's answer, if it has one. The answer's regions are in the bookkeeping's order while
// there is one key range, so each is looked for first where the one before was found, and `next` moves past it.
keyed_stream_t *substream_of(stream_t *stream, const hash_range_t &hashes, const key_range_t &keys,
                             std::map<region_t, keyed_stream_t>::iterator *next) {
  auto it = *next;
  if (it == stream->substreams.end() || it->first.beg != hashes.first || it->first.end != hashes.second ||
      !(it->first.inner == keys)) {
    it = stream->substreams.find(region_t(hashes.first, hashes.second, keys));
    if (it == stream->substreams.end())
      return nullptr;
  }
  *next = std::next(it);
  return &it->second;
}

// Whether the cursor's next key comes before the best one so far in the read's order.
bool better_key(sorting_t sorting, const store_key_t &key, const store_key_t &best) {
  return sorting == sorting_t::DESCENDING ? best < key : key < best;
}

}  // namespace

bool shards_exhausted(const std::optional<active_ranges_t> &active_ranges) {
  return active_ranges.has_value() && active_ranges->totally_exhausted();
}

std::vector<rget_item_t> merge_shard_results(sorting_t sorting, rget_read_response_t *response,
                                             const readgen_t &readgen,
                                             const std::optional<std::map<region_t, store_key_t>> &resumed,
                                             std::optional<active_ranges_t> *active_ranges_inout,
                                             std::optional<quql_version_t> *quql_version_inout) {
  rget_read_response_t &res = *response;
  std::optional<active_ranges_t> &active_ranges = *active_ranges_inout;
  std::optional<quql_version_t> &quql_version = *quql_version_inout;
  auto shards_exhausted = [&]() { return ql::shards_exhausted(active_ranges); };
  stream_t no_rows;
  stream_t *stream = ungrouped_stream(&res, &no_rows);

  if (!active_ranges.has_value()) {
    std::optional<std::map<region_t, uuid_u>> shard_ids;
    if (res.stamp_response.has_value()) {
      shard_ids.emplace();
      if (res.stamp_response->stamp_infos.has_value()) {
        for (const auto &[id, info] : *res.stamp_response->stamp_infos) (*shard_ids)[info.shard_region] = id;
      }
    }
    active_ranges = make_active_ranges(*stream, readgen.requested_keyrange(res.quql_version), shard_ids,
                                       readgen.index_name().has_value());
    readgen.narrow_active_ranges(sorting, &*active_ranges);
    quql_version = res.quql_version;
  } else {
    r_sanity_check(res.quql_version == quql_version);
  }

  std::vector<merge_cursor_t> cursors;
  cursors.reserve(active_ranges->by_key_range.size() * 8);
  // The rows the cursors hold, which the merged batch holds at most.
  size_t rows = 0;
  auto next_substream = stream->substreams.begin();
  for (auto &[key_range, group] : active_ranges->by_key_range) {
    const bool group_active = group.state() == hash_range_state_t::ACTIVE;
    for (auto &hash_pair : group.by_hash_range) {
      hash_range_with_cache_t *region = &hash_pair.second;
      if (region->totally_exhausted())
        continue;
      keyed_stream_t *fresh = nullptr;
      const hash_range_t &hashes = hash_pair.first;
      if (group_active &&
          (!resumed.has_value() || resumed->contains(region_t(hashes.first, hashes.second, key_range)))) {
        fresh = substream_of(stream, hashes, key_range, &next_substream);
        advance_region(sorting, fresh, &hash_pair);
      }
      if (fresh != nullptr || !region->cache.empty()) {
        cursors.emplace_back(sorting, region, fresh);
        rows += region->cache.size() + (fresh != nullptr ? fresh->stream.size() : 0);
      }
    }
  }

  if (cursors.empty()) {
    r_sanity_check(shards_exhausted());
    return std::vector<rget_item_t>();
  }

  std::vector<rget_item_t> ret;
  ret.reserve(rows);
  if (sorting == sorting_t::UNORDERED) {
    std::vector<size_t> turn(cursors.size());
    std::iota(turn.begin(), turn.end(), 0);
    while (!turn.empty()) {
      for (size_t pos = 0; pos < turn.size(); ++pos) {
        if (!cursors[turn[pos]].pop_into(&ret)) {
          std::swap(turn[pos], turn.back());
          turn.pop_back();
        }
      }
    }
  } else {
    for (uint64_t pass = 1;; ++pass) {
      if (pass % passes_per_yield == 0 && coro_t::self() != nullptr)
        coro_t::yield();
      merge_cursor_t *best = &cursors[0];
      const store_key_t *best_key = &best->best_next_key();
      for (size_t i = 1; i < cursors.size(); ++i) {
        const store_key_t &key = cursors[i].best_next_key();
        if (better_key(sorting, key, *best_key)) {
          best = &cursors[i];
          best_key = &key;
        }
      }
      if (!best->pop_into(&ret))
        break;
    }
  }
  r_sanity_check(ret.size() != 0);

  for (merge_cursor_t &cursor : cursors) cursor.finish();

  bool seen_active = false;
  bool seen_saturated = false;
  for (const auto &[key_range, group] : active_ranges->by_key_range) {
    const hash_range_state_t state = group.state();
    seen_active = seen_active || state == hash_range_state_t::ACTIVE;
    seen_saturated = seen_saturated || state == hash_range_state_t::SATURATED;
  }
  if (!seen_active) {
    r_sanity_check(!seen_saturated);
    r_sanity_check(shards_exhausted());
  }
  return ret;
}

}  // namespace ql
