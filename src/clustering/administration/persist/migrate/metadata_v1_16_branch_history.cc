// The fragment layout of a legacy branch's origin, joined into one region map.

#include "clustering/administration/persist/migrate/metadata_v1_16_branch_history.hpp"

#include <utility>
#include <vector>

#include "containers/archive/versioned.hpp"

namespace metadata_v1_16 {

archive_result_t deserialize_origin_fragments(cluster_version_t version, read_stream_t *s,
                                              region_map_t<version_range_t> *origin) {
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  // Grown as fragments arrive, so that a count beyond what the blob holds costs nothing up front.
  std::vector<region_t> regions;
  std::vector<version_range_t> values;
  for (uint64_t i = 0; i < count; ++i) {
    region_t region;
    res = deserialize_for_version(version, s, &region);
    if (res != archive_result_t::SUCCESS) return res;
    version_range_t value;
    res = deserialize_for_version(version, s, &value);
    if (res != archive_result_t::SUCCESS) return res;
    regions.push_back(region);
    values.push_back(value);
  }
  region_t domain;
  if (region_join(regions, &domain) != REGION_JOIN_OK) return archive_result_t::RANGE_ERROR;
  region_map_t<version_range_t> map(domain, version_range_t());
  for (size_t i = 0; i < regions.size(); ++i) map.update(regions[i], values[i]);
  *origin = std::move(map);
  return archive_result_t::SUCCESS;
}

}  // namespace metadata_v1_16
