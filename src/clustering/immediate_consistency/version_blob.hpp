#pragma once
// The metainfo a store keeps for replication: one version per region, each as a 24-byte blob (the 16 bytes of the
// branch id, then the timestamp as 8 little-endian bytes).

#include "clustering/immediate_consistency/version.hpp"
#include "containers/binary_blob.hpp"
#include "region/region_map.hpp"

binary_blob_t version_to_blob(const version_t &v);

// The whole region at the one version, as the store's metainfo.
region_map_t<binary_blob_t> version_metainfo(const region_t &region, const version_t &v);
