// Index definitions: their comparison and their byte form.

#include "query/sindex_definition.hpp"

#include <vector>

bool sindex_definition_t::operator==(const sindex_definition_t &other) const {
  // The plain fields are compared first, so the functions are turned into bytes only when
  // everything else agrees.
  if (func_version != other.func_version || multi != other.multi || geo != other.geo) return false;
  return ql::wire_func_bytes(func) == ql::wire_func_bytes(other.func);
}

// The reader takes the fields in this same order, so the two must change together.
void serialize_sindex_definition(write_message_t *wm, const sindex_definition_t &definition) {
  serialize_wire_func(wm, definition.func);
  serialize<cluster_version_t::CLUSTER>(wm, definition.func_version);
  serialize<cluster_version_t::CLUSTER>(wm, definition.multi);
  serialize<cluster_version_t::CLUSTER>(wm, definition.geo);
}

archive_result_t deserialize_sindex_definition(cluster_version_t version, read_stream_t *s,
                                               sindex_definition_t *out) {
  // Refused before a byte is consumed from the stream.
  if (version < cluster_version_t::v2_1) return archive_result_t::RANGE_ERROR;
  // Each step runs only if the one before it succeeded, so r keeps the first failure. The caller's
  // definition is assigned only after all four fields were read. The version affects only how the
  // function is decoded.
  sindex_definition_t res;
  archive_result_t r = deserialize_wire_func(version, s, &res.func);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.func_version);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.multi);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.geo);
  if (r == archive_result_t::SUCCESS) *out = std::move(res);
  return r;
}
