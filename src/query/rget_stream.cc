/*
 * Writes and reads the pieces of a range read's stream in the cluster's serialization version.
 * Each reader takes the fields in the order its writer put them, so a change to one of a pair
 * needs the same change in the other.
 */
#include "query/rget_stream.hpp"

namespace ql {

void serialize_stream_part(write_message_t *wm, const rget_item_t &item) {
  serialize<cluster_version_t::CLUSTER>(wm, item.key);
  serialize_datum_value(wm, item.sindex_key);
  serialize_datum_value(wm, item.data);
}

archive_result_t deserialize_stream_part(read_stream_t *s, rget_item_t *item) {
  // The first field that fails ends the read and its result goes to the caller. The fields before
  // it are already overwritten by then, so the item must not be used unless the result is SUCCESS.
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &item->key);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_datum_value(s, &item->sindex_key);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_datum_value(s, &item->data);
}

void serialize_stream_part(write_message_t *wm, const keyed_stream_t &keyed) {
  serialize<cluster_version_t::CLUSTER>(wm, keyed.stream);
  serialize<cluster_version_t::CLUSTER>(wm, keyed.last_key);
}

archive_result_t deserialize_stream_part(read_stream_t *s, keyed_stream_t *keyed) {
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &keyed->stream);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &keyed->last_key);
}

void serialize_stream_part(write_message_t *wm, const stream_t &stream) {
  serialize<cluster_version_t::CLUSTER>(wm, stream.substreams);
}

archive_result_t deserialize_stream_part(read_stream_t *s, stream_t *stream) {
  return deserialize<cluster_version_t::CLUSTER>(s, &stream->substreams);
}

}  // namespace ql
