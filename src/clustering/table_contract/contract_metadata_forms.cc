// The byte forms of contracts, acknowledgements and replica statuses.

#include "clustering/table_contract/contract_metadata.hpp"

#include "containers/archive/in_turn.hpp"
#include "containers/archive/stl_types.hpp"

// Writes and reads contracts, acknowledgements and replica statuses field by field, with nothing
// between the fields to tell them apart, so each reader must name them in its writer's order. A
// contract's primary passes through the primary_t pair by way of the optional's form. The
// templates are defined here and not in the header, so other files link to the instantiations at
// the end: writers and most readers for the current version, contract readers for three versions.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t::primary_t &x) {
  serialize<W>(wm, x.server);
  serialize<W>(wm, x.hand_over);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t::primary_t *x) {
  return deserialize_in_turn<W>(s, &x->server, &x->hand_over);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t &x) {
  serialize<W>(wm, x.replicas);
  serialize<W>(wm, x.voters);
  serialize<W>(wm, x.temp_voters);
  serialize<W>(wm, x.primary);
  serialize<W>(wm, x.emergency_repaired);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t *x) {
  // One body reads all three versions because their layout is the same. A field added to
  // contract_t would need a case by W, since older bytes do not contain it.
  return deserialize_in_turn<W>(s, &x->replicas, &x->voters, &x->temp_voters, &x->primary, &x->emergency_repaired);
}

// The state is an int32_t in memory but travels as one byte. The last two arguments bound what the
// reader accepts, so 6 is RANGE_ERROR; a state added after secondary_streaming needs the upper
// bound moved.
ARCHIVE_RANGED_ENUM(contract_ack_t::state_t, int8_t, contract_ack_t::state_t::primary_need_branch,
                    contract_ack_t::state_t::secondary_streaming)

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_ack_t &x) {
  serialize<W>(wm, x.state);
  serialize<W>(wm, x.version);
  serialize<W>(wm, x.branch);
  serialize<W>(wm, x.branch_history);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, contract_ack_t *x) {
  return deserialize_in_turn<W>(s, &x->state, &x->version, &x->branch, &x->branch_history);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const shard_replica_status_t &x) {
  // All six are bools, so swapping two of them in either function would still compile and read
  // without an error, but mix up the flags.
  serialize<W>(wm, x.is_primary);
  serialize<W>(wm, x.is_secondary);
  serialize<W>(wm, x.waiting_for_primary);
  serialize<W>(wm, x.waiting_for_quorum);
  serialize<W>(wm, x.backfilling);
  serialize<W>(wm, x.transitioning);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, shard_replica_status_t *x) {
  return deserialize_in_turn<W>(s, &x->is_primary, &x->is_secondary, &x->waiting_for_primary, &x->waiting_for_quorum,
                                &x->backfilling, &x->transitioning);
}

template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_t::primary_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_ack_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const shard_replica_status_t &);

// A version added to contract_readable_version needs a line below as well, or code that reads
// contracts in it compiles but fails to link.
#define CONTRACT_READERS(W)                                                          \
  template archive_result_t deserialize<W>(read_stream_t *, contract_t::primary_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, contract_t *);
CONTRACT_READERS(cluster_version_t::v2_1)
CONTRACT_READERS(cluster_version_t::v2_2)
CONTRACT_READERS(cluster_version_t::v2_3)
#undef CONTRACT_READERS

template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, contract_ack_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, shard_replica_status_t *);
