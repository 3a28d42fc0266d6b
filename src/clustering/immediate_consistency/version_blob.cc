// The 24-byte metainfo blob of a version, both ways.

#include "clustering/immediate_consistency/version_blob.hpp"

#include <stdint.h>
#include <string.h>

#include <utility>

// Packs a version into its blob and unpacks it by shifting, so the bytes come out the same
// whatever the host's byte order. The metainfo functions apply this to region maps: one spreads a
// single version over a region, the other converts a whole map or nothing.
binary_blob_t version_to_blob(const version_t &v) {
  uint8_t bytes[uuid_u::static_size + 8];
  memcpy(bytes, v.branch.data(), uuid_u::static_size);
  // Timestamp 258 is stored as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) bytes[uuid_u::static_size + i] = static_cast<uint8_t>(v.timestamp.num >> (8 * i));
  return binary_blob_t(bytes, sizeof(bytes));
}

bool blob_to_version(const binary_blob_t &blob, version_t *out) {
  // Checked before anything is written, so out is untouched on a mismatch.
  if (blob.size() != uuid_u::static_size + 8)
    return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(blob.data());
  memcpy(out->branch.data(), bytes, uuid_u::static_size);
  out->timestamp.num = 0;
  // Goes from the highest byte down: 2, 1, 0... gives 1, then 1 * 256 + 2 = 258.
  for (int i = 7; i >= 0; --i) out->timestamp.num = (out->timestamp.num << 8) | bytes[uuid_u::static_size + i];
  return true;
}

region_map_t<binary_blob_t> version_metainfo(const region_t &region, const version_t &v) {
  return region_map_t<binary_blob_t>(region, version_to_blob(v));
}

bool metainfo_to_versions(const region_map_t<binary_blob_t> &metainfo, region_map_t<version_t> *out) {
  region_map_t<version_t> versions(metainfo.get_domain(), version_t::zero());
  bool ok = true;
  metainfo.visit([&](const region_t &region, const binary_blob_t &blob) {
    version_t v;
    // After one bad blob the rest are still visited but no longer decoded.
    if (ok && blob_to_version(blob, &v))
      versions.update(region, v);
    else
      ok = false;
  });
  if (ok)
    *out = std::move(versions);
  return ok;
}
