#pragma once
// The rectangle of the key-hash space that a backfill works on: a hash range and the keys between two bounds.

#include "btree/nodes/key_range.hpp"
#include "region/hash_region.hpp"

// The hash range of `hashes` and the keys from `left` up to `right`; the empty region when no key lies between.
inline region_t backfill_region(const region_t &hashes, const key_range_t::right_bound_t &left,
                                const key_range_t::right_bound_t &right) {
  key_range_t keys;
  keys.left = left.key();
  keys.right = right;
  return keys.is_empty() ? region_t() : region_t(hashes.beg, hashes.end, keys);
}
