// Index definitions: their comparison and their byte form.

#include "query/sindex_definition.hpp"

#include <vector>

#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"

namespace {

std::vector<char> func_bytes(const ql::wire_func_t &func) {
  write_message_t wm;
  serialize_wire_func(&wm, func);
  vector_stream_t stream;
  const int res = send_write_message(&stream, &wm);
  guarantee(res == 0);
  return stream.vector();
}

}  // namespace

bool sindex_definition_t::operator==(const sindex_definition_t &other) const {
  if (func_version != other.func_version || multi != other.multi || geo != other.geo) return false;
  return func_bytes(func) == func_bytes(other.func);
}

void serialize_sindex_definition(write_message_t *wm, const sindex_definition_t &definition) {
  serialize_wire_func(wm, definition.func);
  serialize<cluster_version_t::CLUSTER>(wm, definition.func_version);
  serialize<cluster_version_t::CLUSTER>(wm, definition.multi);
  serialize<cluster_version_t::CLUSTER>(wm, definition.geo);
}

archive_result_t deserialize_sindex_definition(cluster_version_t version, read_stream_t *s,
                                               sindex_definition_t *out) {
  if (version < cluster_version_t::v2_1) return archive_result_t::RANGE_ERROR;
  sindex_definition_t res;
  archive_result_t r = deserialize_wire_func(version, s, &res.func);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.func_version);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.multi);
  if (r == archive_result_t::SUCCESS) r = deserialize<cluster_version_t::CLUSTER>(s, &res.geo);
  if (r == archive_result_t::SUCCESS) *out = std::move(res);
  return r;
}
