#pragma once
// What a store's backfill out of it walks: the key ranges of a start point in key order, each with the timestamp
// after which changes count.

#include <utility>
#include <vector>

#include "base/repli_timestamp.hpp"
#include "base/state_timestamp.hpp"
#include "btree/nodes/key_range.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"

typedef std::vector<std::pair<key_range_t, repli_timestamp_t>> backfill_work_list_t;

// The start point's key ranges sorted by their left keys. A start point is what the other side of a backfill asks
// for: one whose regions do not cover the store's hash range exactly, or whose key ranges overlap, is refused with
// backfill_data_exc_t.
backfill_work_list_t make_backfill_work_list(const region_t &store_region,
                                             const region_map_t<state_timestamp_t> &start_point);
