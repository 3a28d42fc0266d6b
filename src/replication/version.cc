// Versions and branch birth certificates: their byte forms and debug texts.

#include "replication/version.hpp"

#include "base/containers/printf_buffer.hpp"

// Writes and reads versions and birth certificates field by field, in one fixed order, and prints
// versions for debugging. A reader stops at the first field that fails and returns that result, so
// its target may then be partly filled.
void serialize_version(write_message_t *wm, const version_t &v) {
  serialize<cluster_version_t::CLUSTER>(wm, v.branch);
  serialize<cluster_version_t::CLUSTER>(wm, v.timestamp);
}

archive_result_t deserialize_version(read_stream_t *s, version_t *v) {
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &v->branch);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &v->timestamp);
}

void debug_print(printf_buffer_t *buf, const state_timestamp_t &ts) {
  buf->appendf("st_t{\"%llu\"}", static_cast<unsigned long long>(ts.num));
}

// A version at timestamp 7 ends in st_t{"7"}}, the inner brace coming from the timestamp's own
// printer.
void debug_print(printf_buffer_t *buf, const version_t &v) {
  buf->appendf("v{");
  debug_print(buf, v.branch);
  buf->appendf(", ");
  debug_print(buf, v.timestamp);
  buf->appendf("}");
}

void serialize_branch_birth_certificate(write_message_t *wm, const branch_birth_certificate_t &c) {
  serialize<cluster_version_t::CLUSTER>(wm, c.initial_timestamp);
  serialize<cluster_version_t::CLUSTER>(wm, c.origin);
}

archive_result_t deserialize_branch_birth_certificate(cluster_version_t v, read_stream_t *s,
                                                      branch_birth_certificate_t *c) {
  // Checked before any byte is read, so a refused version leaves the stream and the certificate
  // untouched; from v2_1 on, the fields are read in the one current form, whatever v is.
  if (v < cluster_version_t::v2_1)
    return archive_result_t::RANGE_ERROR;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &c->initial_timestamp);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &c->origin);
}
