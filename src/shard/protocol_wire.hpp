#pragma once
// The byte form of shard operations and their answers, in the current cluster version only: every field in order;
// variants as a tag counted from 1 and the alternative; optional values as a presence byte and the value; lists,
// sets and maps as a varint count and the elements in order; enumerations and flags as one byte. Readers return
// the first result other than SUCCESS and leave the target partly filled; a tag, presence byte, flag or enumeration
// out of range, or a count above 32 bits, is RANGE_ERROR.

#include "base/archive/archive.hpp"
#include "query/changefeed_keyspec.hpp"
#include "shard/protocol.hpp"

// Declares the writer and the reader of a type and makes them its archive functions.
#define SHARD_WIRE_TYPE(type)                                          \
  void serialize_shard_value(write_message_t *wm, const type &x);      \
  archive_result_t deserialize_shard_value(read_stream_t *s, type *x); \
  ARCHIVE_SAME_IN_EVERY_VERSION(type, serialize_shard_value, deserialize_shard_value)

namespace ql {
namespace changefeed {
// The range's transforms, index name (optional) and sorting, then its datumspec, then the limit as 4 bytes.
SHARD_WIRE_TYPE(keyspec_t::limit_t)
}  // namespace changefeed
}  // namespace ql

SHARD_WIRE_TYPE(point_read_t)
SHARD_WIRE_TYPE(changefeed_stamp_t)
SHARD_WIRE_TYPE(sindex_rangespec_t)
SHARD_WIRE_TYPE(rget_read_t)
SHARD_WIRE_TYPE(intersecting_geo_read_t)
SHARD_WIRE_TYPE(nearest_geo_read_t)
SHARD_WIRE_TYPE(changefeed_subscribe_t)
SHARD_WIRE_TYPE(changefeed_limit_subscribe_t)
SHARD_WIRE_TYPE(changefeed_point_stamp_t)
SHARD_WIRE_TYPE(distribution_read_t)
SHARD_WIRE_TYPE(dummy_read_t)

// The user context is not written; a batched replace read back holds the default one.
SHARD_WIRE_TYPE(batched_replace_t)
SHARD_WIRE_TYPE(batched_insert_t)
SHARD_WIRE_TYPE(point_write_t)
SHARD_WIRE_TYPE(point_delete_t)
SHARD_WIRE_TYPE(sync_t)
SHARD_WIRE_TYPE(dummy_write_t)

SHARD_WIRE_TYPE(point_read_response_t)
SHARD_WIRE_TYPE(shard_stamp_info_t)
SHARD_WIRE_TYPE(changefeed_stamp_response_t)
SHARD_WIRE_TYPE(rget_read_response_t)
SHARD_WIRE_TYPE(nearest_geo_read_response_t)
SHARD_WIRE_TYPE(changefeed_subscribe_response_t)
SHARD_WIRE_TYPE(changefeed_limit_subscribe_response_t)
SHARD_WIRE_TYPE(changefeed_point_stamp_response_t::valid_response_t)
SHARD_WIRE_TYPE(changefeed_point_stamp_response_t)
SHARD_WIRE_TYPE(distribution_read_response_t)
SHARD_WIRE_TYPE(dummy_read_response_t)

SHARD_WIRE_TYPE(point_write_response_t)
SHARD_WIRE_TYPE(point_delete_response_t)
SHARD_WIRE_TYPE(sync_response_t)
SHARD_WIRE_TYPE(dummy_write_response_t)

// The alternative, then the profile flag and the read mode.
SHARD_WIRE_TYPE(read_t)
// The alternative, then the durability, the profile flag and the limits (4-byte changefeed queue size, then 4-byte
// array size limit).
SHARD_WIRE_TYPE(write_t)
// The alternative, then the profile events and the 4-byte shard count.
SHARD_WIRE_TYPE(read_response_t)
SHARD_WIRE_TYPE(write_response_t)

#undef SHARD_WIRE_TYPE
