#pragma once
// The region maps that releases up to 2.0 stored as a list of fragments: a count, then per fragment its region and
// its value. The regions must tile one region exactly, which becomes the map's domain (none give the empty map);
// each fragment's value is laid over its region in order, and equal neighbours merge.

#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"

// Fragments that do not tile one region are RANGE_ERROR, and the target keeps what it held.
template <cluster_version_t W, class value_t>
archive_result_t deserialize_region_map_fragments(read_stream_t *s, region_map_t<value_t> *out) {
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  // Grown as fragments arrive, so that a count beyond what the stream holds costs nothing up front.
  std::vector<region_t> regions;
  std::vector<value_t> values;
  for (uint64_t i = 0; i < count; ++i) {
    region_t region;
    res = deserialize<W>(s, &region);
    if (res != archive_result_t::SUCCESS) return res;
    value_t value;
    res = deserialize<W>(s, &value);
    if (res != archive_result_t::SUCCESS) return res;
    regions.push_back(region);
    values.push_back(std::move(value));
  }
  region_t domain;
  if (region_join(regions, &domain) != REGION_JOIN_OK) return archive_result_t::RANGE_ERROR;
  region_map_t<value_t> map(domain, value_t());
  for (size_t i = 0; i < regions.size(); ++i) map.update(regions[i], values[i]);
  *out = std::move(map);
  return archive_result_t::SUCCESS;
}
