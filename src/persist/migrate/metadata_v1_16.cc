// The run-time choice of the 1.16 model's root readers by version, and the key ranges of a table's shards.

#include "persist/migrate/metadata_v1_16.hpp"

namespace metadata_v1_16 {

namespace {

// Maps the run-time version to the matching reader instantiation for both roots below. Each case
// must lie within readable_version, since the records' readers exist only for that range.
template <class T>
archive_result_t read_at(cluster_version_t version, read_stream_t *s, T *out) {
  switch (version) {
    case cluster_version_t::v1_16:
      return deserialize<cluster_version_t::v1_16>(s, out);
    case cluster_version_t::v2_0:
      return deserialize<cluster_version_t::v2_0>(s, out);
    case cluster_version_t::v2_1:
      return deserialize<cluster_version_t::v2_1>(s, out);
    case cluster_version_t::v2_2:
      return deserialize<cluster_version_t::v2_2>(s, out);
    case cluster_version_t::v2_3:
      return deserialize<cluster_version_t::v2_3>(s, out);
    default:
      unreachable("the 1.16 model is kept at versions 4 to 8 only");
  }
}

}  // namespace

// With split points g and p there are three shards: shard 0 runs from the empty key up to g, shard
// 1 from g up to p, and shard 2 from p without end. A split point belongs to the shard on its
// right.
key_range_t table_shard_scheme_t::get_shard_range(size_t i) const {
  guarantee(i < num_shards());
  const store_key_t left = i == 0 ? store_key_t() : split_points[i - 1];
  // The last shard has no split point to end at. Without split points shard 0 is also the last and
  // covers every key.
  if (i + 1 == num_shards()) {
    return key_range_t(key_range_t::closed, left, key_range_t::none, store_key_t());
  }
  return key_range_t(key_range_t::closed, left, key_range_t::open, split_points[i]);
}

archive_result_t deserialize_v1_16_cluster_metadata(cluster_version_t version, read_stream_t *s,
                                                    cluster_semilattice_metadata_t *out) {
  return read_at(version, s, out);
}

archive_result_t deserialize_v1_16_auth_metadata(cluster_version_t version, read_stream_t *s,
                                                 auth_semilattice_metadata_t *out) {
  return read_at(version, s, out);
}

}  // namespace metadata_v1_16
