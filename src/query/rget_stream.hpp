#pragma once
// The rows that a range read returns when it has no terminal: per shard region, the rows in the order they were
// found with the key each was found at (and its secondary-index value when kept), and the key up to which that
// region has been read. A stream built on a shard has one region; a merged stream one per shard it came from.

#include <map>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "query/datum_wire.hpp"
#include "region/hash_region.hpp"

namespace ql {

struct rget_item_t {
  rget_item_t() = default;
  rget_item_t(store_key_t _key, datum_t _sindex_key, datum_t _data)
      : key(std::move(_key)), sindex_key(std::move(_sindex_key)), data(std::move(_data)) {}

  // The primary key's encoding, or the secondary-index key for a secondary-index read.
  store_key_t key;
  // Unset unless the read keeps secondary values.
  datum_t sindex_key;
  datum_t data;
};

typedef std::vector<rget_item_t> raw_stream_t;

struct keyed_stream_t {
  // Its own, so that a value-initialized one (a map's new entry, say) is not zeroed whole first.
  keyed_stream_t() {}
  keyed_stream_t(raw_stream_t _stream, const store_key_t &_last_key)
      : stream(std::move(_stream)), last_key(_last_key) {}

  raw_stream_t stream;
  // How far the region has been read: the largest key (the empty key for a descending read) once it is read to its
  // end.
  store_key_t last_key;
};

struct stream_t {
  std::map<region_t, keyed_stream_t> substreams;
};

// An item is its key, its secondary value and its row, the datums in their form even when unset; a keyed stream is
// the items (a varint count, then each) and then the last key; a stream is the varint count of regions, then per
// region in region order the region and its keyed stream. Reading empties the target first; a region met twice
// keeps its first stream.
void serialize_stream_part(write_message_t *wm, const rget_item_t &item);
archive_result_t deserialize_stream_part(read_stream_t *s, rget_item_t *item);
void serialize_stream_part(write_message_t *wm, const keyed_stream_t &keyed);
archive_result_t deserialize_stream_part(read_stream_t *s, keyed_stream_t *keyed);
void serialize_stream_part(write_message_t *wm, const stream_t &stream);
archive_result_t deserialize_stream_part(read_stream_t *s, stream_t *stream);

ARCHIVE_SAME_IN_EVERY_VERSION(rget_item_t, serialize_stream_part, deserialize_stream_part)
ARCHIVE_SAME_IN_EVERY_VERSION(keyed_stream_t, serialize_stream_part, deserialize_stream_part)
ARCHIVE_SAME_IN_EVERY_VERSION(stream_t, serialize_stream_part, deserialize_stream_part)

// A stream as the value of a group.
inline void serialize_group_value(write_message_t *wm, const stream_t &stream) { serialize_stream_part(wm, stream); }
inline archive_result_t deserialize_group_value(read_stream_t *s, stream_t *stream) {
  return deserialize_stream_part(s, stream);
}

}  // namespace ql
