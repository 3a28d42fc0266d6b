// The magic of legacy files and the reading of their blobs.

#include "persist/migrate/legacy_blob.hpp"

#include <string.h>

#include <vector>

#include "base/archive/buffer_group_stream.hpp"
#include "base/errors.hpp"
#include "buffer_cache/blob.hpp"

namespace {

// The version of the magic; any other magic stops the process with the message.
cluster_version_t legacy_version_from_magic(const char *magic, const char *refusal) {
  static const struct {
    char magic[4];
    cluster_version_t version;
  } versions[] = {{{'Q', 'M', 'm', 'e'}, cluster_version_t::v1_14},
                  {{'Q', 'M', 'm', 'f'}, cluster_version_t::v1_15},
                  {{'Q', 'M', 'm', 'g'}, cluster_version_t::v1_16},
                  {{'Q', 'M', 'm', 'h'}, cluster_version_t::v2_0}};
  for (const auto &v : versions) {
    if (memcmp(magic, v.magic, sizeof(v.magic)) == 0)
      return v.version;
  }
  report_user_error("%s", refusal);
  exit_after_user_error();
}

}  // namespace

cluster_version_t cluster_metadata_version_from_magic(const char *magic) {
  return legacy_version_from_magic(
      magic,
      "Migration of cluster metadata could not be performed, it is only supported for metadata from v1.14.x and "
      "later.");
}

cluster_version_t auth_metadata_version_from_magic(const char *magic) {
  return legacy_version_from_magic(
      magic,
      "Migration of auth metadata could not be performed, it is only supported for metadata from v1.14.x and "
      "later.");
}

void read_legacy_metadata_blob(buf_parent_t parent, const char *ref, int maxreflen,
                               const std::function<archive_result_t(read_stream_t *)> &deserializer) {
  // The blob works on a reference it may change; this one is only read.
  std::vector<char> ref_copy(ref, ref + maxreflen);
  blob_t blob(parent.txn()->cache()->max_block_size(), ref_copy.data(), maxreflen);
  buffer_group_t group;
  blob_acquisition_t acquisition;
  blob.expose_all(parent, access_t::read, &group, &acquisition);
  const const_buffer_group_t const_group = group.as_const();
  buffer_group_read_stream_t stream(&const_group);
  const archive_result_t res = deserializer(&stream);
  guarantee_deserialization(res, "T (template code)");
}
