#pragma once
// The branch history that releases 1.14 to 2.0 kept in the second blob of their metadata file: for every branch of
// table data the region it covers, the state timestamp it was born at and, for every point of that region, the
// range of versions its data came from. Read at every version from 2 to 8; the origin map is a list of fragments up
// to version 5 and the nested region-map layout from version 6 on. Never written.

#include <stdint.h>

#include <map>

#include "base/archive/archive.hpp"
#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "core/uuid.hpp"
#include "persist/migrate/region_map_fragments.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"

namespace metadata_v1_16 {

// The versions whose branch histories are read here.
template <cluster_version_t W>
concept branch_history_version = W >= cluster_version_t::v1_14 && W <= cluster_version_t::v2_3;

class version_t {
 public:
  uuid_u branch;
  uint64_t timestamp = 0;
  bool operator==(const version_t &other) const = default;
};

// 48 bytes stored: the earliest version's branch and timestamp, then the latest's.
class version_range_t {
 public:
  version_t earliest;
  version_t latest;
  // Data at one version, not somewhere between two.
  bool is_coherent() const { return earliest == latest; }
  bool operator==(const version_range_t &other) const = default;
};

class branch_birth_certificate_t {
 public:
  region_t region;
  uint64_t initial_timestamp = 0;
  region_map_t<version_range_t> origin;
  bool operator==(const branch_birth_certificate_t &other) const = default;
};

class branch_history_t {
 public:
  std::map<uuid_u, branch_birth_certificate_t> branches;
  bool operator==(const branch_history_t &other) const = default;
};

template <cluster_version_t W>
requires branch_history_version<W> archive_result_t deserialize(read_stream_t *s, version_t *x) {
  return deserialize_in_turn<W>(s, &x->branch, &x->timestamp);
}

template <cluster_version_t W>
requires branch_history_version<W> archive_result_t deserialize(read_stream_t *s, version_range_t *x) {
  return deserialize_in_turn<W>(s, &x->earliest, &x->latest);
}

template <cluster_version_t W>
requires branch_history_version<W> archive_result_t deserialize(read_stream_t *s, branch_birth_certificate_t *x) {
  archive_result_t res = deserialize_in_turn<W>(s, &x->region, &x->initial_timestamp);
  if (res != archive_result_t::SUCCESS) return res;
  if constexpr (W <= cluster_version_t::v2_0) {
    return deserialize_region_map_fragments<W>(s, &x->origin);
  } else {
    return deserialize<W>(s, &x->origin);
  }
}

template <cluster_version_t W>
requires branch_history_version<W> archive_result_t deserialize(read_stream_t *s, branch_history_t *x) {
  return deserialize<W>(s, &x->branches);
}

}  // namespace metadata_v1_16
