// Versions and branch birth certificates: their byte forms, their debug texts and the metainfo blobs of versions.

#include "clustering/immediate_consistency/version.hpp"

#include <stddef.h>

#include <bit>

#include "containers/printf_buffer.hpp"

// A version's bytes in memory are its metainfo blob on this little-endian target.
static_assert(sizeof(version_t) == 24 && offsetof(version_t, timestamp) == 16);
// from_version_map copies a version_t raw, so its memory has to match the blob: the branch first,
// then the timestamp from byte 16 to 23, lowest byte first. A big-endian target would store the
// timestamp's bytes the other way round.
static_assert(sizeof(state_timestamp_t) == 8 && std::endian::native == std::endian::little);

void serialize_version(write_message_t *wm, const version_t &v) {
  serialize<cluster_version_t::CLUSTER>(wm, v.branch);
  serialize<cluster_version_t::CLUSTER>(wm, v.timestamp);
}

archive_result_t deserialize_version(read_stream_t *s, version_t *v) {
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &v->branch);
  // After a failure here the timestamp has not been read, and v must not be used.
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &v->timestamp);
}

void debug_print(printf_buffer_t *buf, const state_timestamp_t &ts) {
  // Timestamp 7 prints as st_t{"7"}. The cast makes the argument match %llu whatever integer type
  // num has.
  buf->appendf("st_t{\"%llu\"}", static_cast<unsigned long long>(ts.num));
}

void debug_print(printf_buffer_t *buf, const version_t &v) {
  buf->appendf("v{");
  debug_print(buf, v.branch);
  buf->appendf(", ");
  debug_print(buf, v.timestamp);
  buf->appendf("}");
}

region_map_t<version_t> to_version_map(const region_map_t<binary_blob_t> &blobs) {
  // The zero version is a placeholder that the visit overwrites region by region.
  region_map_t<version_t> versions(blobs.get_domain(), version_t::zero());
  blobs.visit([&](const region_t &r, const binary_blob_t &blob) {
    // There is no failure result here, so the blobs must be ones that hold a version;
    // metainfo_to_versions is the variant that checks sizes and reports a mismatch.
    versions.update(r, binary_blob_t::get_data_as<version_t>(blob));
  });
  return versions;
}

region_map_t<binary_blob_t> from_version_map(const region_map_t<version_t> &versions) {
  region_map_t<binary_blob_t> blobs(versions.get_domain(), binary_blob_t());
  versions.visit([&](const region_t &r, const version_t &v) { blobs.update(r, binary_blob_t(&v, sizeof(v))); });
  return blobs;
}

void serialize_branch_birth_certificate(write_message_t *wm, const branch_birth_certificate_t &c) {
  serialize<cluster_version_t::CLUSTER>(wm, c.initial_timestamp);
  serialize<cluster_version_t::CLUSTER>(wm, c.origin);
}

archive_result_t deserialize_branch_birth_certificate(cluster_version_t v, read_stream_t *s,
                                                      branch_birth_certificate_t *c) {
  // The version serves as a gate only: whatever passes is read in the current layout, so a change
  // of layout needs a case for the older versions here.
  if (v < cluster_version_t::v2_1)
    return archive_result_t::RANGE_ERROR;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &c->initial_timestamp);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &c->origin);
}
