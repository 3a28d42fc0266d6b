// The metainfo copy of a shard store: loading it from the superblock's pairs, reading parts of it, and writing it
// back as one pair per piece.

#include "store/store_metainfo.hpp"

#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"
#include "btree/superblock.hpp"
#include "btree/superblock_metainfo.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/signal.hpp"

// Encodes a region as the key of its pair. The constructor decodes keys with the same cluster
// version, so the two must change together, or pairs already in a superblock can no longer be read
// back.
std::vector<char> serialize_metainfo_region(const region_t &region) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, region);
  vector_stream_t stream;
  stream.reserve(wm.size());
  const int res = send_write_message(&stream, &wm);
  guarantee(!res);
  std::vector<char> out;
  stream.swap(&out);
  return out;
}

// The version and the one-piece map set here are placeholders: the pairs read below supply the
// real version and pieces. Regions and values are collected first, because the map can only be
// built once the joined domain is known.
store_metainfo_map_t::store_metainfo_map_t(real_superblock_t *superblock)
    : cache_version(cluster_version_t::v2_1), cache(region_t::universe(), binary_blob_t()) {
  std::vector<std::pair<std::vector<char>, std::vector<char>>> kv_pairs;
  read_superblock_metainfo(superblock, &kv_pairs, &cache_version);
  std::vector<region_t> regions;
  std::vector<binary_blob_t> values;
  for (const auto &pair : kv_pairs) {
    region_t region;
    buffer_read_stream_t key(pair.first.data(), pair.first.size());
    guarantee_deserialization(deserialize<cluster_version_t::CLUSTER>(&key, &region), "region");
    regions.push_back(region);
    values.push_back(binary_blob_t(pair.second.data(), pair.second.size()));
  }
  region_t domain;
  // The stored pieces must fit together into a single region, which becomes the map's domain; a
  // set of regions that cannot be joined fails the guarantee.
  const region_join_result_t res = region_join(regions, &domain);
  guarantee(res == REGION_JOIN_OK);
  cache = region_map_t<binary_blob_t>(domain, binary_blob_t());
  for (size_t i = 0; i < regions.size(); ++i) {
    cache.update(regions[i], values[i]);
  }
}

// Answers from memory, not from the superblock's pairs. Waiting for the read acquisition puts this
// call in order with writers, which change the copy only after acquiring the superblock for write.
region_map_t<binary_blob_t> store_metainfo_map_t::get(real_superblock_t *superblock, const region_t &region) {
  guarantee(cache_version == cluster_version_t::v2_1, "Old metainfo needs to be migrated before being used.");
  guarantee(superblock != nullptr);
  superblock->get()->read_acq_signal()->wait_lazily_unordered();
  return cache.mask(region);
}

// Makes no demand on the format, unlike get, so it can be asked before a migration.
cluster_version_t store_metainfo_map_t::get_version(real_superblock_t *superblock) {
  guarantee(superblock != nullptr);
  superblock->get()->read_acq_signal()->wait_lazily_unordered();
  return cache_version;
}

// The whole map is rewritten because an update can change the pieces and with them the keys. With
// A on [a, m) and B on [m, z), writing C over [g, p) leaves A on [a, g), C on [g, p) and B on [p,
// z), so neither old key fits any more.
void store_metainfo_map_t::update(real_superblock_t *superblock, const region_map_t<binary_blob_t> &new_metainfo) {
  guarantee(superblock != nullptr);
  superblock->get()->write_acq_signal()->wait_lazily_unordered();
  cache.update(new_metainfo);
  std::vector<std::vector<char>> keys;
  std::vector<std::vector<char>> values;
  // Visiting the universe reaches every piece, whatever the map's domain is. Keys and values are
  // filled in step, so equal indexes form a pair.
  cache.visit(region_t::universe(), [&](const region_t &region, const binary_blob_t &value) {
    keys.push_back(serialize_metainfo_region(region));
    const char *bytes = static_cast<const char *>(value.data());
    values.push_back(std::vector<char>(bytes, bytes + value.size()));
  });
  write_superblock_metainfo(superblock, keys, values, cache_version);
}

region_map_t<binary_blob_t> store_metainfo_map_t::exchange(real_superblock_t *superblock,
                                                           const region_map_t<binary_blob_t> &new_metainfo) {
  guarantee(superblock != nullptr);
  superblock->get()->write_acq_signal()->wait_lazily_unordered();
  // Must be taken before update, which overwrites this part of the copy.
  region_map_t<binary_blob_t> old = cache.mask(new_metainfo.get_domain());
  update(superblock, new_metainfo);
  return old;
}

void store_metainfo_map_t::migrate(real_superblock_t *superblock, cluster_version_t from, cluster_version_t to,
                                   const std::function<binary_blob_t(const region_t &, const binary_blob_t &)> &cb) {
  guarantee(superblock != nullptr);
  superblock->get()->write_acq_signal()->wait_lazily_unordered();
  guarantee(cache_version == from);
  // Over the stored map's own domain, which for a CPU shard's store is less than the universe.
  region_map_t<binary_blob_t> new_metainfo(cache.get_domain(), binary_blob_t());
  // The results go into a separate map, so the one being visited does not change under the visit.
  cache.visit(region_t::universe(),
              [&](const region_t &region, const binary_blob_t &value) { new_metainfo.update(region, cb(region, value)); });
  // Set before update, which stores this version along with the blobs; in the other order the new
  // blobs would be recorded under the old format.
  cache_version = to;
  update(superblock, new_metainfo);
}
