// Reads of the primary index: a range of primary keys, or a set of keys each asked for a number of times.

#include <utility>

#include "base/errors.hpp"
#include "datum/error.hpp"
#include "shard/readgen.hpp"

namespace ql {

// store_keys is built from the inherited datumspec, not from the parameter, which has been moved
// from by then. The base class is initialized before the members, so the inherited one is ready.
primary_readgen_t::primary_readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode,
                                     datumspec_t _datumspec, sorting_t sorting)
    : rget_readgen_t(env, std::move(_table_name), _read_mode, std::move(_datumspec), sorting,
                     require_sindex_val_t::NO),
      store_keys(datumspec.primary_key_map()) {}

std::unique_ptr<rget_readgen_t> primary_readgen_t::make(env_t *env, std::string table_name, read_mode_t read_mode,
                                                         const datumspec_t &datumspec, sorting_t sorting) {
  return std::make_unique<primary_readgen_t>(env, std::move(table_name), read_mode, datumspec, sorting);
}

key_range_t primary_readgen_t::requested_keyrange(quql_version_t) const {
  return datumspec.enclosing_range().to_primary_key_range();
}

rget_read_t primary_readgen_t::make_range_read(const std::optional<active_ranges_t> &active_ranges,
                                               const std::optional<quql_version_t> &,
                                               std::optional<changefeed_stamp_t> stamp,
                                               std::vector<transform_spec_t> transforms,
                                               const batchspec_t &batchspec) const {
  // Built field by field: an empty range is the caller's broken invariant, not the server's.
  region_t region;
  region.end = HASH_REGION_HASH_SIZE;
  // Without active ranges the whole requested range is read. The version passed here has no
  // effect, since requested_keyrange ignores its argument.
  region.inner = active_ranges.has_value() ? active_ranges_covering_range(*active_ranges)
                                           : requested_keyrange(quql_version_t::LATEST);
  r_sanity_check(!region.inner.is_empty());
  rget_read_t read =
      base_range_read(std::move(stamp), std::move(region), active_ranges, std::move(transforms), batchspec);
  // The region is a single range, so the wanted keys and their counts travel with it. They are
  // copied because store_keys is needed again for the next read.
  read.selected_keys = store_keys;
  return read;
}

// Shrinks what is left of each hash range to the span of the wanted keys it holds. The first pass
// finds the lowest and highest key of each slot, the second intersects. With keys f and h, a
// remainder from d to m becomes f up to the key just after h.
void primary_readgen_t::narrow_active_ranges(sorting_t sorting, active_ranges_t *active_ranges) const {
  if (!store_keys.has_value() || active_ranges->by_key_range.empty())
    return;
  struct bounds_t {
    // The bounds start inverted, so the first key found replaces both. A slot that gets no key
    // stays inverted and comes out empty below.
    store_key_t lowest = store_key_t::max();
    store_key_t highest = store_key_t::min();
  };
  std::map<std::pair<key_range_t, hash_range_t>, bounds_t> bounds;
  for (const auto &[key, count] : *store_keys) {
    const uint64_t hash = hash_store_key(key);
    for (const auto &[key_range, group] : active_ranges->by_key_range) {
      if (!key_range.contains_key(key))
        continue;
      for (const auto &[hash_range, region] : group.by_hash_range) {
        if (hash < hash_range.first || hash >= hash_range.second)
          continue;
        bounds_t &b = bounds[{key_range, hash_range}];
        if (key < b.lowest)
          b.lowest = key;
        if (b.highest < key)
          b.highest = key;
      }
    }
  }
  for (auto &[key_range, group] : active_ranges->by_key_range) {
    for (auto &hash_pair : group.by_hash_range) {
      // A slot that no key fell into gets its inverted default entry here.
      const bounds_t b = bounds[{key_range, hash_pair.first}];
      key_range_t &range = hash_pair.second.key_range;
      const store_key_t right = range.right.unbounded ? store_key_t::max() : range.right.key();
      const store_key_t new_start = range.left < b.lowest ? b.lowest : range.left;
      // Right bounds are exclusive, so the end is the key after the highest one; otherwise that
      // key would be cut off.
      store_key_t highest_next = b.highest;
      highest_next.increment();
      const store_key_t new_end = highest_next < right ? highest_next : right;
      // The remainder has already passed the last wanted key, or there was none. It is closed at
      // the end where the read would finish: the left when descending, the right when ascending.
      if (new_end < new_start) {
        if (sorting == sorting_t::DESCENDING) {
          range.right = key_range_t::right_bound_t(range.left);
        } else {
          range.left = right;
        }
        guarantee(hash_pair.second.key_range.is_empty());
      } else {
        range.left = new_start;
        range.right = key_range_t::right_bound_t(new_end);
        guarantee(!hash_pair.second.key_range.is_empty() || new_start == new_end);
      }
      // This also catches equal bounds: a remainder starting just after h, with h the highest key,
      // has nothing left to read.
      if (range.is_empty())
        hash_pair.second.state = hash_range_state_t::EXHAUSTED;
    }
  }
}

changefeed::keyspec_t::range_t primary_readgen_t::changefeed_range_spec(std::vector<transform_spec_t> transforms) const {
  return changefeed::keyspec_t::range_t{std::move(transforms), index_name(), sorting_, datumspec};
}

}  // namespace ql
