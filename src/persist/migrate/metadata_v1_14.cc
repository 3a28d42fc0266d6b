// The run-time choice of the 1.14 model's root readers by version.

#include "persist/migrate/metadata_v1_14.hpp"

namespace metadata_v1_14 {

namespace {

// Turns a version known only at run time into the template argument that the readers need. Both
// root readers below pass through here, with T deduced from their out pointer.
template <class T>
archive_result_t read_at(cluster_version_t version, read_stream_t *s, T *out) {
  switch (version) {
    case cluster_version_t::v1_14:
      return deserialize<cluster_version_t::v1_14>(s, out);
    case cluster_version_t::v1_15:
      return deserialize<cluster_version_t::v1_15>(s, out);
    // This also catches versions that belong to the 1.16 model, such as v1_16, so the caller has
    // to pick the model by version before calling.
    default:
      unreachable("the 1.14 model is kept at versions 2 and 3 only");
  }
}

}  // namespace

archive_result_t deserialize_v1_14_cluster_metadata(read_stream_t *s, cluster_version_t version,
                                                    cluster_semilattice_metadata_t *out) {
  return read_at(version, s, out);
}

archive_result_t deserialize_v1_14_auth_metadata(read_stream_t *s, cluster_version_t version,
                                                 auth_semilattice_metadata_t *out) {
  return read_at(version, s, out);
}

}  // namespace metadata_v1_14
