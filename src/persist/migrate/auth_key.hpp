#pragma once
// The cluster-wide authentication key of the releases before users existed: one string, read at every version from
// 2 to 8 and written at the current one.

#include <string>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"

namespace metadata_v1_14 {

class auth_key_t {
 public:
  std::string key;

  bool operator==(const auth_key_t &other) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const auth_key_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, x.key);
}

template <cluster_version_t W>
requires(W >= cluster_version_t::v1_14 && W <= cluster_version_t::v2_3) archive_result_t
    deserialize(read_stream_t *s, auth_key_t *x) {
  return deserialize<W>(s, &x->key);
}

}  // namespace metadata_v1_14
