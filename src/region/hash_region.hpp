#pragma once
// Regions: a table's data is cut by ranges of keys and by ranges of a 63-bit hash of the key at once, and a
// hash_region_t is the product of a hash range [beg, end) and a key range. region_t, the form over key ranges, is
// the unit of shards, replicas, CPU shards, backfills and metadata maps. Serialized, the same in every version, as
// beg and end (8 bytes little-endian each) and then the key range.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"

class printf_buffer_t;

// Every key hash lies in [0, HASH_REGION_HASH_SIZE).
constexpr uint64_t HASH_REGION_HASH_SIZE = uint64_t(1) << 63;
// The hash space is cut into 8 CPU shards of this width; shard n covers [n * CPU_SHARD_WIDTH, (n + 1) *
// CPU_SHARD_WIDTH).
constexpr uint64_t CPU_SHARD_WIDTH = uint64_t(1) << 60;

// The hash of a key's bytes, below HASH_REGION_HASH_SIZE.
uint64_t hash_region_hasher(const uint8_t *s, size_t len);
// The hash of a key's bytes, not of its size byte.
uint64_t hash_store_key(const store_key_t &key);
uint64_t hash_btree_key(const btree_key_t *key);

// A key range is empty when its right end is bounded at its left key.
bool region_is_empty(const key_range_t &r);

template <class inner_region_t>
class hash_region_t {
 public:
  // The empty region.
  hash_region_t() : beg(0), end(0), inner() {}

  // The whole hash range over a non-empty inner region.
  explicit hash_region_t(const inner_region_t &inner_region) : beg(0), end(HASH_REGION_HASH_SIZE), inner(inner_region) {
    guarantee(!region_is_empty(inner));
  }

  // Needs beg < end and a non-empty inner region.
  hash_region_t(uint64_t hash_beg, uint64_t hash_end, const inner_region_t &inner_region)
      : beg(hash_beg), end(hash_end), inner(inner_region) {
    guarantee(beg < end);
    guarantee(!region_is_empty(inner));
  }

  // Every hash and every key.
  static hash_region_t universe() { return hash_region_t(inner_region_t::universe()); }

  bool operator==(const hash_region_t &other) const = default;
  // By beg, then end, then the inner region: the order of maps keyed by regions.
  bool operator<(const hash_region_t &other) const {
    if (beg != other.beg)
      return beg < other.beg;
    if (end != other.end)
      return end < other.end;
    return inner < other.inner;
  }

  uint64_t beg;
  uint64_t end;
  inner_region_t inner;
};

template <class inner_region_t>
bool region_is_empty(const hash_region_t<inner_region_t> &r) {
  return r.beg == r.end || region_is_empty(r.inner);
}

typedef hash_region_t<key_range_t> region_t;

// The key's hash lies in [beg, end) and the key in the key range.
bool region_contains_key(const region_t &region, const store_key_t &key);
// The same for a key whose hash_store_key the caller has, to test it against many regions.
bool region_contains_hashed_key(const region_t &region, const store_key_t &key, uint64_t hash);

// Both regions are non-empty and share a hash value and a key.
bool regions_overlap(const region_t &a, const region_t &b);

// The common part of the two regions, or the empty region when they do not overlap.
region_t region_intersection(const region_t &a, const region_t &b);

// True when every point of inner lies in outer; the empty region lies in every region.
bool region_is_superset(const region_t &outer, const region_t &inner);

enum region_join_result_t {
  REGION_JOIN_OK = 0,       // the regions tile one rectangle exactly
  REGION_JOIN_OVERLAP = 1,  // two regions share a point
  REGION_JOIN_GAP = 2,      // the regions leave a hole in the rectangle they span
};

// Whether the regions tile one rectangle exactly; on REGION_JOIN_OK, *out is that rectangle (the empty region when
// every region is empty, or there are none). Otherwise *out is left as it was.
region_join_result_t region_join(const std::vector<region_t> &regions, region_t *out);

// "hash_region_t{beg: 0x..., end: 0x..., inner: " and the key range's text, then "}".
void debug_print(printf_buffer_t *buf, const region_t &region);

template <cluster_version_t W, class inner_region_t>
void serialize(write_message_t *wm, const hash_region_t<inner_region_t> &region) {
  serialize<W>(wm, region.beg);
  serialize<W>(wm, region.end);
  serialize<W>(wm, region.inner);
}

// RANGE_ERROR when beg is not below end, unless both are 0 (the empty region).
template <cluster_version_t W, class inner_region_t>
archive_result_t deserialize(read_stream_t *s, hash_region_t<inner_region_t> *region) {
  archive_result_t res = deserialize<W>(s, &region->beg);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize<W>(s, &region->end);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (!(region->beg == 0 && region->end == 0) && region->beg >= region->end) {
    return archive_result_t::RANGE_ERROR;
  }
  return deserialize<W>(s, &region->inner);
}
