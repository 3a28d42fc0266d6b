// The byte forms of the changefeed messages and of their stamped envelope.

#include "query/changefeed/msg.hpp"

#include "base/archive/stl_types.hpp"
#include "datum/error_serialization.hpp"
#include "query/datum_wire.hpp"

namespace ql {
namespace changefeed {

namespace {

// Each message is written as its fields one after another, so a reader must take them in the order
// its writer put them. A stamped message goes from the envelope's id and stamp to serialize_msg,
// which hands the variant op to the archive code; that picks the alternative's own pair of
// functions by its tag.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;

// The comma fold runs left to right, so the order of the arguments is the order of the bytes.
template <class... fields_t>
void write_all(write_message_t *wm, const fields_t &...fields) {
  (serialize<current>(wm, fields), ...);
}

// Stops at the first field that does not read. The fields are read with the current version's readers: each of
// them reads the same bytes in every version.
template <class... fields_t>
archive_result_t read_all(read_stream_t *s, fields_t *...fields) {
  // SUCCESS is the start value, and && ends the fold at the first failure. Fields read before it
  // keep their new values: if pkey fails in a change, both index maps are already filled while
  // old_val and new_val are untouched.
  archive_result_t res = archive_result_t::SUCCESS;
  (void)((res = deserialize<current>(s, fields), res == archive_result_t::SUCCESS) && ...);
  return res;
}

}  // namespace

// A stop has no fields, so its tag alone carries it and reading it takes no bytes.
void serialize_msg_stop(write_message_t *, const msg_t::stop_t &) {}
archive_result_t deserialize_msg_stop(read_stream_t *, msg_t::stop_t *) { return archive_result_t::SUCCESS; }

void serialize_msg_change(write_message_t *wm, const msg_t::change_t &x) {
  write_all(wm, x.old_index_entries, x.new_index_entries, x.pkey, x.old_val, x.new_val);
}
archive_result_t deserialize_msg_change(read_stream_t *s, msg_t::change_t *x) {
  // This order must stay equal to the writer's; two datums swapped on one side would still read
  // without an error.
  return read_all(s, &x->old_index_entries, &x->new_index_entries, &x->pkey, &x->old_val, &x->new_val);
}

void serialize_msg_limit_start(write_message_t *wm, const msg_t::limit_start_t &x) {
  write_all(wm, x.sub, x.initial_items);
}
archive_result_t deserialize_msg_limit_start(read_stream_t *s, msg_t::limit_start_t *x) {
  return read_all(s, &x->sub, &x->initial_items);
}

void serialize_msg_limit_change(write_message_t *wm, const msg_t::limit_change_t &x) {
  write_all(wm, x.sub, x.old_key, x.new_val);
}
archive_result_t deserialize_msg_limit_change(read_stream_t *s, msg_t::limit_change_t *x) {
  return read_all(s, &x->sub, &x->old_key, &x->new_val);
}

void serialize_msg_limit_stop(write_message_t *wm, const msg_t::limit_stop_t &x) { write_all(wm, x.sub, x.exc); }
archive_result_t deserialize_msg_limit_stop(read_stream_t *s, msg_t::limit_stop_t *x) {
  return read_all(s, &x->sub, &x->exc);
}

void serialize_msg(write_message_t *wm, const msg_t &x) { serialize<current>(wm, x.op); }
archive_result_t deserialize_msg(read_stream_t *s, msg_t *x) { return deserialize<current>(s, &x->op); }

void serialize_stamped_msg(write_message_t *wm, const stamped_msg_t &x) {
  write_all(wm, x.server_id, x.stamp, x.body);
}
archive_result_t deserialize_stamped_msg(read_stream_t *s, stamped_msg_t *x) {
  return read_all(s, &x->server_id, &x->stamp, &x->body);
}

}  // namespace changefeed
}  // namespace ql
