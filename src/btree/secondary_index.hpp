#pragma once
// One secondary index of a table shard as the shard's secondary-index block lists it: the entry's key (the index
// name and whether the index is being deleted) and its value (the index tree's superblock, the primary keys still to
// be read into it, its definition and its id), with their serialized forms. Lists written since cluster version 7
// carry the pending range itself; older ones only a flag saying whether construction was complete.

#include <map>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/uuid.hpp"
#include "serializer_types/types.hpp"

struct secondary_index_key_t {
  std::string name;
  bool being_deleted = false;

  bool operator==(const secondary_index_key_t &other) const = default;
  // Indexes being deleted come first; within each group, names in unsigned byte order.
  bool operator<(const secondary_index_key_t &other) const;
};

struct secondary_index_t {
  // No tree yet, everything still to be read, not being deleted, an empty definition and a fresh id.
  secondary_index_t();

  bool operator==(const secondary_index_t &other) const = default;

  // The block of the index tree's superblock.
  block_id_t superblock;
  // The primary keys whose documents still have to be added to the index; empty once the index is complete.
  key_range_t pending_construction_range;
  bool being_deleted;
  // The serialized index definition, kept as it is given.
  std::vector<char> definition;
  // The index's identity, which never changes.
  uuid_u id;
};

// The list of a secondary-index block, in key order.
using secondary_index_map_t = std::map<secondary_index_key_t, secondary_index_t>;

template <cluster_version_t W>
void serialize(write_message_t *wm, const secondary_index_key_t &key) {
  serialize<W>(wm, key.name);
  serialize<W>(wm, key.being_deleted);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, secondary_index_key_t *key) {
  const archive_result_t res = deserialize<W>(s, &key->name);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &key->being_deleted);
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const secondary_index_t &sindex) {
  serialize<W>(wm, sindex.superblock);
  serialize<W>(wm, sindex.definition);
  serialize<W>(wm, sindex.pending_construction_range);
  serialize<W>(wm, sindex.being_deleted);
  serialize<W>(wm, sindex.id);
}

// Up to version 6 the pending range is a flag: 0 (construction not complete) reads as the whole key space, 1 as the
// empty range.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, secondary_index_t *sindex) {
  archive_result_t res = deserialize<W>(s, &sindex->superblock);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize<W>(s, &sindex->definition);
  if (res != archive_result_t::SUCCESS)
    return res;
  if constexpr (W >= cluster_version_t::v2_2) {
    res = deserialize<W>(s, &sindex->pending_construction_range);
    if (res != archive_result_t::SUCCESS)
      return res;
  } else {
    bool post_construction_complete;
    res = deserialize<W>(s, &post_construction_complete);
    if (res != archive_result_t::SUCCESS)
      return res;
    sindex->pending_construction_range = post_construction_complete ? key_range_t() : key_range_t::universe();
  }
  res = deserialize<W>(s, &sindex->being_deleted);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &sindex->id);
}
