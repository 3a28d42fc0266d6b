// The byte forms of epochs, timestamps, the hosted table's persistent state and the status request.

#include "table_manager/table_metadata.hpp"

#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "query/index_function_read.hpp"

// Writes and reads the byte forms of the table manager's records, status messages and business
// cards as fields laid end to end. Writing exists for the CLUSTER version alone, while the epoch,
// the timestamp and the two persistent states can also be read in older versions. Each reader must
// take fields in the order its writer put them, since the functions here add no tags or lengths of
// their own. Readers for live tables also refuse an epoch that no later one could follow, by way
// of can_be_followed. The instantiations at the end decide which type and version pairs other
// source files can link to.
typedef multi_table_manager_timestamp_t::epoch_t epoch_t;

namespace {

// Whether a fresh epoch can be made after this one, as one of a live table must allow.
bool can_be_followed(const epoch_t &epoch) { return epoch.timestamp != std::numeric_limits<microtime_t>::max(); }

}  // namespace

// The mode travels as an int8_t, and the two enumerators given are the ends of its accepted range.
// An enumerator added outside that span has to move an end here as well.
ARCHIVE_RANGED_ENUM(table_status_request_t::all_replicas_ready_mode_t, int8_t,
                    table_status_request_t::all_replicas_ready_mode_t::INCLUDE_RAFT_TEST,
                    table_status_request_t::all_replicas_ready_mode_t::FAST)

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const epoch_t &x) {
  serialize_in_turn<W>(wm, x.timestamp, x.id);
}

// Takes the epoch as it comes, even with the largest timestamp. Callers that need an epoch with
// room after it must use deserialize_live_epoch or test can_be_followed themselves.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s, epoch_t *x) {
  return deserialize_in_turn<W>(s, &x->timestamp, &x->id);
}

// Reads with the plain epoch reader and then applies the limit, so on RANGE_ERROR the bytes are
// already consumed and *x already holds the refused epoch. Callers must go by the result and not
// by *x.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize_live_epoch(read_stream_t *s, epoch_t *x) {
  const archive_result_t res = deserialize<W>(s, x);
  // A failed read may leave *x without a usable timestamp, so the stream's own error is returned
  // before the range test looks at it.
  if (res != archive_result_t::SUCCESS)
    return res;
  // With M as the largest microtime_t, a timestamp of M - 1 passes because M can still come after
  // it, while M itself gives RANGE_ERROR.
  return can_be_followed(*x) ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const multi_table_manager_timestamp_t &x) {
  serialize_in_turn<W>(wm, x.epoch, x.log_index);
}

// The epoch goes through the plain reader here, so a timestamp whose epoch cannot be followed
// still reads as SUCCESS. The status response and table_manager_bcard_t readers add that test
// after calling this.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         multi_table_manager_timestamp_t *x) {
  return deserialize_in_turn<W>(s, &x->epoch, &x->log_index);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_active_persistent_state_t &x) {
  serialize_in_turn<W>(wm, x.epoch, x.raft_member_id);
}

// A hosted table is live, so its epoch is held to the stricter rule. The member id stays unread
// when the epoch is refused, which leaves the stream in the middle of the record.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         table_active_persistent_state_t *x) {
  const archive_result_t res = deserialize_live_epoch<W>(s, &x->epoch);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &x->raft_member_id);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_inactive_persistent_state_t &x) {
  serialize_in_turn<W>(wm, x.basic_config, x.timestamp);
}

// Unlike the hosted record, this one sets no upper limit on the epoch: a timestamp with the
// largest microtime_t loads here and would be refused in table_active_persistent_state_t.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         table_inactive_persistent_state_t *x) {
  return deserialize_in_turn<W>(s, &x->basic_config, &x->timestamp);
}

// The six flags come first and the mode last. The mode is written even when
// want_all_replicas_ready is false, so the layout does not depend on what is asked for.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_status_request_t &x) {
  serialize_in_turn<W>(wm, x.want_config, x.want_sindexes, x.want_raft_state, x.want_contract_acks, x.want_shard_status,
                       x.want_all_replicas_ready, x.all_replicas_ready_mode);
}

// Bound to CLUSTER, unlike the persistent states above, so a change to the request's layout needs
// no reader for older stored forms.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_status_request_t *x) {
  return deserialize_in_turn<W>(s, &x->want_config, &x->want_sindexes, &x->want_raft_state, &x->want_contract_acks,
                                &x->want_shard_status, &x->want_all_replicas_ready, &x->all_replicas_ready_mode);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const sindex_status_t &x) {
  serialize_in_turn<W>(wm, x.progress_numerator, x.progress_denominator, x.ready, x.outdated, x.start_time);
}

// The fields are read as they stand: nothing here checks that the numerator stays within the
// denominator or that ready agrees with the progress.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, sindex_status_t *x) {
  return deserialize_in_turn<W>(s, &x->progress_numerator, &x->progress_denominator, &x->ready, &x->outdated,
                                &x->start_time);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_status_response_t &x) {
  serialize_in_turn<W>(wm, x.config, x.sindexes, x.raft_state, x.raft_state_timestamp, x.contract_acks, x.shard_status,
                       x.all_replicas_ready);
}

// Reads in several steps what the writer puts out in a single call, because sindexes needs
// deserialize_with_index_functions and the epoch is tested midway. The steps together must still
// follow the writer's order: config, sindexes, raft_state, raft_state_timestamp, then the last
// three.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_status_response_t *x) {
  archive_result_t res = deserialize<W>(s, &x->config);
  // Each step runs only if the one before succeeded, so the first error is the one returned and no
  // later field is read from a stream that has already failed.
  if (res == archive_result_t::SUCCESS)
    res = deserialize_with_index_functions<W>(s, &x->sindexes);
  if (res == archive_result_t::SUCCESS)
    res = deserialize_in_turn<W>(s, &x->raft_state, &x->raft_state_timestamp);
  if (res != archive_result_t::SUCCESS)
    return res;
  // An absent timestamp is accepted. The has_value test has to come first, since the epoch may be
  // looked at only when there is one.
  if (x->raft_state_timestamp.has_value() && !can_be_followed(x->raft_state_timestamp->epoch))
    return archive_result_t::RANGE_ERROR;
  return deserialize_in_turn<W>(s, &x->contract_acks, &x->shard_status, &x->all_replicas_ready);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_manager_bcard_t::leader_bcard_t &x) {
  serialize_in_turn<W>(wm, x.uuid, x.set_config_mailbox, x.contract_ack_minidir_bcard);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_manager_bcard_t::leader_bcard_t *x) {
  return deserialize_in_turn<W>(s, &x->uuid, &x->set_config_mailbox, &x->contract_ack_minidir_bcard);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_manager_bcard_t &x) {
  serialize_in_turn<W>(wm, x.leader, x.timestamp, x.raft_member_id, x.raft_business_card,
                       x.execution_bcard_minidir_bcard, x.server_id);
}

// The reading is split after the timestamp so that its epoch can be tested before the rest of the
// card is read.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_manager_bcard_t *x) {
  archive_result_t res = deserialize_in_turn<W>(s, &x->leader, &x->timestamp);
  // The result is tested first, so the epoch is examined only once it has really been read, and a
  // stream error is not replaced by RANGE_ERROR.
  if (res == archive_result_t::SUCCESS && !can_be_followed(x->timestamp.epoch))
    res = archive_result_t::RANGE_ERROR;
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_in_turn<W>(s, &x->raft_member_id, &x->raft_business_card, &x->execution_bcard_minidir_bcard,
                                &x->server_id);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const multi_table_manager_bcard_t &x) {
  serialize_in_turn<W>(wm, x.action_mailbox, x.get_status_mailbox, x.server_id);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, multi_table_manager_bcard_t *x) {
  return deserialize_in_turn<W>(s, &x->action_mailbox, &x->get_status_mailbox, &x->server_id);
}

// The template bodies are in this source file, so other files can link only to what is
// instantiated. A new type with a writer above needs its own line here.
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const epoch_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const multi_table_manager_timestamp_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_active_persistent_state_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_inactive_persistent_state_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_status_request_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const sindex_status_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_status_response_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_manager_bcard_t::leader_bcard_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_manager_bcard_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const multi_table_manager_bcard_t &);

// Lists the readers that exist per stored version, so that a new readable version takes one more
// use of the macro and a new versioned type one more line inside it.
#define TABLE_METADATA_READERS(W)                                                               \
  template archive_result_t deserialize<W>(read_stream_t *, epoch_t *);                         \
  template archive_result_t deserialize_live_epoch<W>(read_stream_t *, epoch_t *);              \
  template archive_result_t deserialize<W>(read_stream_t *, multi_table_manager_timestamp_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, table_active_persistent_state_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, table_inactive_persistent_state_t *);
TABLE_METADATA_READERS(cluster_version_t::v2_1)
TABLE_METADATA_READERS(cluster_version_t::v2_2)
TABLE_METADATA_READERS(cluster_version_t::v2_3)
#undef TABLE_METADATA_READERS

template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_status_request_t *);
// These readers stay out of the macro because their requires clause admits CLUSTER alone, and
// instantiating them for another version would not compile.
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, sindex_status_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_status_response_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *,
                                                                  table_manager_bcard_t::leader_bcard_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_manager_bcard_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, multi_table_manager_bcard_t *);
