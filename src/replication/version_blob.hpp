#pragma once
// The metainfo a store keeps for replication: one version per region, each as a 24-byte blob (the 16 bytes of the
// branch id, then the timestamp as 8 little-endian bytes).

#include "base/containers/binary_blob.hpp"
#include "region/region_map.hpp"
#include "replication/version.hpp"

binary_blob_t version_to_blob(const version_t &v);
// False, *out untouched, for a blob of any other size than a version's.
bool blob_to_version(const binary_blob_t &blob, version_t *out);

// The whole region at the one version, as the store's metainfo.
region_map_t<binary_blob_t> version_metainfo(const region_t &region, const version_t &v);

// The versions of a store's metainfo, over its domain. False, *out untouched, when any piece's blob is not a
// version's: a store that holds such a blob was not written by the replication machinery.
bool metainfo_to_versions(const region_map_t<binary_blob_t> &metainfo, region_map_t<version_t> *out);

// The same for the replication code that holds a store's versions as an invariant: a blob of another size stops the
// process.
region_map_t<version_t> to_version_map(const region_map_t<binary_blob_t> &blobs);
region_map_t<binary_blob_t> from_version_map(const region_map_t<version_t> &versions);
