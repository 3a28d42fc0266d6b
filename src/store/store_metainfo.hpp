#pragma once
// store_metainfo_map_t: the in-memory copy of a shard store's metainfo, a map from regions of the shard to version
// blobs that the layers above keep and the store never looks into. It lives in the table superblock as one
// (serialized region, blob) pair per piece of the map; a caller holds the superblock (for read to get, for write to
// update or migrate) while it uses the copy.

#include <functional>

#include "base/archive/cluster_version.hpp"
#include "base/containers/binary_blob.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"

class real_superblock_t;

class store_metainfo_map_t {
 public:
  // Loads the copy from the superblock's pairs.
  explicit store_metainfo_map_t(real_superblock_t *superblock);

  // The part of the map inside the region; the metainfo must be in the current format.
  region_map_t<binary_blob_t> get(real_superblock_t *superblock, const region_t &region);

  // The format the stored metainfo was written in.
  cluster_version_t get_version(real_superblock_t *superblock);

  // Overwrites the part of the map that new_metainfo covers and writes the whole map into the superblock.
  void update(real_superblock_t *superblock, const region_map_t<binary_blob_t> &new_metainfo);
  // The same, answering what the part that new_metainfo covers held before.
  region_map_t<binary_blob_t> exchange(real_superblock_t *superblock, const region_map_t<binary_blob_t> &new_metainfo);

  // Rewrites every blob through the callback and records the new format.
  void migrate(real_superblock_t *superblock, cluster_version_t from, cluster_version_t to,
               const std::function<binary_blob_t(const region_t &, const binary_blob_t &)> &cb);

 private:
  cluster_version_t cache_version;
  region_map_t<binary_blob_t> cache;
};

// The pair key of a region: hash begin and end (8 bytes little-endian each), then the key range.
std::vector<char> serialize_metainfo_region(const region_t &region);
