// The 24-byte metainfo blob of a version, both ways, for one version and for a store's map of them.

#include "replication/version_blob.hpp"

#include <stddef.h>

#include <bit>
#include <utility>

// A version's bytes in memory are its blob on this little-endian target.
static_assert(sizeof(version_t) == uuid_u::static_size + 8 && offsetof(version_t, timestamp) == uuid_u::static_size);
// The timestamp is copied byte for byte, so on a big-endian target a timestamp of 1 would be
// stored with its 1 in the last byte instead of the first.
static_assert(std::endian::native == std::endian::little);

binary_blob_t version_to_blob(const version_t &v) { return binary_blob_t(&v, sizeof(v)); }

bool blob_to_version(const binary_blob_t &blob, version_t *out) {
  // Must come before get_data_as, which stops the process on a size mismatch: a 23-byte or an
  // empty blob ends here with false.
  if (blob.size() != sizeof(version_t))
    return false;
  *out = binary_blob_t::get_data_as<version_t>(blob);
  return true;
}

region_map_t<binary_blob_t> version_metainfo(const region_t &region, const version_t &v) {
  return region_map_t<binary_blob_t>(region, version_to_blob(v));
}

bool metainfo_to_versions(const region_map_t<binary_blob_t> &metainfo, region_map_t<version_t> *out) {
  // Zero versions are only a starting value over the domain; each visited piece overwrites its own
  // region.
  region_map_t<version_t> versions(metainfo.get_domain(), version_t::zero());
  bool ok = true;
  metainfo.visit([&](const region_t &region, const binary_blob_t &blob) {
    version_t v;
    // After one bad blob ok stays false, and later pieces are not decoded.
    if (ok && blob_to_version(blob, &v))
      versions.update(region, v);
    else
      ok = false;
  });
  // The result is built aside, so a failure at the last piece still leaves *out as it was.
  if (ok)
    *out = std::move(versions);
  return ok;
}

region_map_t<version_t> to_version_map(const region_map_t<binary_blob_t> &blobs) {
  region_map_t<version_t> versions(blobs.get_domain(), version_t::zero());
  blobs.visit([&](const region_t &r, const binary_blob_t &blob) {
    // No size check of its own, unlike metainfo_to_versions.
    versions.update(r, binary_blob_t::get_data_as<version_t>(blob));
  });
  return versions;
}

region_map_t<binary_blob_t> from_version_map(const region_map_t<version_t> &versions) {
  // Empty blobs hold the places until the visit puts a 24-byte one over each piece.
  region_map_t<binary_blob_t> blobs(versions.get_domain(), binary_blob_t());
  versions.visit([&](const region_t &r, const version_t &v) { blobs.update(r, version_to_blob(v)); });
  return blobs;
}
