#pragma once
// What a lazy table read keeps of every shard region between its reads: the keys still to be read there, the rows
// received from it and not yet handed out, and whether the region is still read (ACTIVE), is held back because the
// merge used none of its buffered rows (SATURATED), or has nothing left to read (EXHAUSTED). Regions are grouped by
// the key range of their table shard and ordered by hash range inside it; a group is read again only while one of its
// regions is ACTIVE. The cursor walks one region's cached rows and then its fresh rows during one merge.

#include <stdint.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "query/rget_stream.hpp"
#include "query/shard_settings.hpp"
#include "region/hash_region.hpp"

namespace ql {

enum class hash_range_state_t : int32_t { ACTIVE = 0, SATURATED = 1, EXHAUSTED = 2 };

// "ACTIVE", "SATURATED" or "EXHAUSTED".
const char *hash_range_state_name(hash_range_state_t state);

// The hash part of a region: begin included, end excluded.
typedef std::pair<uint64_t, uint64_t> hash_range_t;

struct hash_range_with_cache_t {
  // ACTIVE with an empty range. The constructors are the class's own: a value-initialized aggregate of this size,
  // as a map makes for a new region, is zeroed whole before its members are built.
  hash_range_with_cache_t() {}
  hash_range_with_cache_t(uuid_u shard_id, const key_range_t &range, raw_stream_t cached, hash_range_state_t state);

  // Nil unless the reads carry a changefeed stamp.
  uuid_u changefeed_shard_id;
  // Still to be read: primary keys, or secondary-index keys for index and intersection reads. Empty once done.
  key_range_t key_range;
  // Received and not yet handed out, in read order.
  raw_stream_t cache;
  hash_range_state_t state = hash_range_state_t::ACTIVE;

  // Nothing left to read and nothing left to hand out.
  bool totally_exhausted() const;
};

struct hash_range_group_t {
  // ACTIVE if any region is, else SATURATED if any is, else EXHAUSTED.
  hash_range_state_t state() const;
  bool totally_exhausted() const;

  std::map<hash_range_t, hash_range_with_cache_t> by_hash_range;
};

struct active_ranges_t {
  // True also when there is no group at all.
  bool totally_exhausted() const;
  // The regions with something left to read, whatever their group's state.
  int64_t readable_regions() const;

  std::map<key_range_t, hash_range_group_t> by_key_range;
};

// The bookkeeping of a read's first answer: every region of the answer (and, with stamps, every region the stamps
// name) ACTIVE with what remains of the requested range in it. Index reads give each region the whole requested
// range of index keys; primary reads its intersection with the region's keys.
active_ranges_t make_active_ranges(const stream_t &stream, const key_range_t &requested,
                                   const std::optional<std::map<region_t, uuid_u>> &shard_ids, bool is_index_read);

// One region's rows during one merge: the cached rows first, then the fresh rows of the current answer.
class merge_cursor_t {
 public:
  // `fresh` may be null; both stay owned by the caller and must outlive the cursor's use.
  merge_cursor_t(sorting_t sorting, hash_range_with_cache_t *_cached, keyed_stream_t *_fresh);

  // The key of the next row, or when there is none the bound of what the region can still return; valid until the
  // cursor or its region changes.
  const store_key_t &best_next_key() const;
  // Moves the next row to the end of `out`, where the merge hands it out; false when there is none.
  bool pop_into(std::vector<rget_item_t> *out);
  // Updates the region's state from what the merge took and keeps the rows it did not take as the new cache.
  void finish();

 private:
  sorting_t sorting;
  hash_range_with_cache_t *cached;
  size_t cache_index = 0;
  keyed_stream_t *fresh;
  size_t fresh_index = 0;
  bool finished = false;
};

}  // namespace ql
