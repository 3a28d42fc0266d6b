/*
 * Turns shard operations and their answers into bytes and back by walking one list of fields per
 * type. A macro expands each list into a writer and a reader, so the two cannot disagree on order.
 * Both tie the fields into a tuple of references and pass them one at a time to put or get, which
 * hand over to the archive functions of the field's own type. A nested operation or answer is
 * handled the same way through its own list.
 */
#include "shard/protocol_wire.hpp"

#include <tuple>

#include "base/archive/stl_types.hpp"
#include "datum/datumspec.hpp"
#include "datum/error_serialization.hpp"
#include "query/datum_wire.hpp"
#include "query/grouped_wire.hpp"
#include "query/rget_stream.hpp"

namespace {

// Writer and reader both use this version for each field that goes through the templates below, so
// the two directions have to change together.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;

template <class T>
void put(write_message_t *wm, const T &x) {
  serialize<current>(wm, x);
}
// The limits have their own functions, and overload resolution prefers this non-template to the
// template above. It has to stay declared before write_fields, whose calls would otherwise not
// find it and would fall back to the template.
void put(write_message_t *wm, const ql::configured_limits_t &x) { serialize_configured_limits(wm, x); }

template <class T>
archive_result_t get(read_stream_t *s, T *x) {
  return deserialize<current>(s, x);
}
// The reading counterpart, which has to stay above read_fields for the same reason.
archive_result_t get(read_stream_t *s, ql::configured_limits_t *x) { return deserialize_configured_limits(s, x); }

// The comma fold runs from left to right, so the bytes follow the order of the list.
template <class... fields_t>
void write_fields(write_message_t *wm, const std::tuple<fields_t &...> &fields) {
  std::apply([wm](const auto &...field) { (put(wm, field), ...); }, fields);
}

// Stops at the first field that does not read.
template <class... fields_t>
archive_result_t read_fields(read_stream_t *s, const std::tuple<fields_t &...> &fields) {
  // This is also the result for an empty list. The && fold below stores each result before testing
  // it: if the third field fails, the first two are filled, the later ones are not touched and the
  // third's result is returned.
  archive_result_t res = archive_result_t::SUCCESS;
  std::apply([&](auto &...field) { (void)((res = get(s, &field), res == archive_result_t::SUCCESS) && ...); }, fields);
  return res;
}

}  // namespace

// A type's fields in their order (as members of x), one list for its writer and its reader.
#define SHARD_WIRE_FIELDS(type, ...)                                                                          \
  void serialize_shard_value(write_message_t *wm, const type &x) { write_fields(wm, std::tie(__VA_ARGS__)); } \
  archive_result_t deserialize_shard_value(read_stream_t *s, type *p) {                                       \
    type &x = *p;                                                                                             \
    return read_fields(s, std::tie(__VA_ARGS__));                                                             \
  }

// The types with nothing to write.
#define SHARD_WIRE_EMPTY(type)                                   \
  void serialize_shard_value(write_message_t *, const type &) {} \
  archive_result_t deserialize_shard_value(read_stream_t *, type *) { return archive_result_t::SUCCESS; }

namespace ql {
namespace changefeed {
// The definition sits in the namespace of the header's declaration; elsewhere it would define a
// different function and leave the declared one without a body. The members of the range are
// listed singly, so they are written flat, ahead of the limit.
SHARD_WIRE_FIELDS(keyspec_t::limit_t, x.range.transforms, x.range.sindex, x.range.sorting, x.range.datumspec, x.limit)
}  // namespace changefeed
}  // namespace ql

// Reordering or adding an entry still compiles and still reads back what it wrote, but it changes
// the bytes, so a process built with another list would misread them. A member that is not listed
// is not sent, and the reader leaves it as it was in the target.
SHARD_WIRE_FIELDS(point_read_t, x.key)
SHARD_WIRE_FIELDS(changefeed_stamp_t, x.addr, x.region)
SHARD_WIRE_FIELDS(sindex_rangespec_t, x.id, x.region, x.datumspec, x.sindex_value_flag)
SHARD_WIRE_FIELDS(rget_read_t, x.stamp, x.region, x.current_shard, x.hints, x.selected_keys, x.optargs, x.user_context,
                  x.table_name, x.batchspec, x.transforms, x.terminal, x.sindex, x.sorting)
SHARD_WIRE_FIELDS(intersecting_geo_read_t, x.stamp, x.region, x.optargs, x.user_context, x.table_name, x.batchspec,
                  x.transforms, x.terminal, x.sindex, x.query_geometry)
SHARD_WIRE_FIELDS(nearest_geo_read_t, x.optargs, x.user_context, x.center, x.max_dist, x.max_results, x.geo_system,
                  x.region, x.table_name, x.sindex_id)
SHARD_WIRE_FIELDS(changefeed_subscribe_t, x.addr, x.region)
SHARD_WIRE_FIELDS(changefeed_limit_subscribe_t, x.addr, x.uuid, x.spec, x.table, x.optargs, x.user_context, x.region,
                  x.current_shard)
SHARD_WIRE_FIELDS(changefeed_point_stamp_t, x.addr, x.key)
SHARD_WIRE_FIELDS(distribution_read_t, x.depth_limit, x.result_limit, x.region)
SHARD_WIRE_FIELDS(dummy_read_t, x.region)

SHARD_WIRE_FIELDS(batched_replace_t, x.keys, x.pkey, x.f, x.optargs, x.return_changes)
SHARD_WIRE_FIELDS(batched_insert_t, x.inserts, x.pkey, x.conflict, x.conflict_func, x.limits, x.user_context,
                  x.return_changes)
SHARD_WIRE_FIELDS(point_write_t, x.key, x.data, x.overwrite)
SHARD_WIRE_FIELDS(point_delete_t, x.key)
SHARD_WIRE_FIELDS(sync_t, x.region)
SHARD_WIRE_FIELDS(dummy_write_t, x.region)

SHARD_WIRE_FIELDS(point_read_response_t, x.data)
SHARD_WIRE_FIELDS(shard_stamp_info_t, x.stamp, x.shard_region, x.stamp_key)
SHARD_WIRE_FIELDS(changefeed_stamp_response_t, x.stamp_infos)
SHARD_WIRE_FIELDS(rget_read_response_t, x.stamp_response, x.result, x.quql_version)
SHARD_WIRE_FIELDS(nearest_geo_read_response_t, x.outcome)
SHARD_WIRE_FIELDS(changefeed_subscribe_response_t, x.servers, x.addrs)
SHARD_WIRE_FIELDS(changefeed_limit_subscribe_response_t, x.shards, x.limit_managers)
SHARD_WIRE_FIELDS(changefeed_point_stamp_response_t::valid_response_t, x.stamp, x.initial_val)
SHARD_WIRE_FIELDS(changefeed_point_stamp_response_t, x.resp)
SHARD_WIRE_FIELDS(distribution_read_response_t, x.region, x.counts_by_key)
SHARD_WIRE_EMPTY(dummy_read_response_t)

SHARD_WIRE_FIELDS(point_write_response_t, x.result)
SHARD_WIRE_FIELDS(point_delete_response_t, x.result)
SHARD_WIRE_EMPTY(sync_response_t)
SHARD_WIRE_EMPTY(dummy_write_response_t)

SHARD_WIRE_FIELDS(read_t, x.read, x.profile, x.read_mode)
SHARD_WIRE_FIELDS(write_t, x.write, x.durability, x.profile, x.limits)
SHARD_WIRE_FIELDS(read_response_t, x.response, x.event_log, x.shard_count)
SHARD_WIRE_FIELDS(write_response_t, x.response, x.event_log, x.shard_count)
