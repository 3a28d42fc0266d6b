// The byte forms of contracts, acknowledgements, replica statuses, the table's Raft state and its changes.

#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "contract/contract_metadata.hpp"
#include "contract/cpu_sharding.hpp"

namespace {

// The key range does not end before it begins.
bool keys_in_order(const key_range_t &keys) { return !(keys.right < key_range_t::right_bound_t(keys.left)); }

// A contract covers some keys over exactly one CPU shard's hash range, which is what the executions and the
// contract calculations take for granted of every contract they are given.
archive_result_t check_contract_regions(const std::map<contract_id_t, std::pair<region_t, contract_t>> &contracts) {
  // The first bad region ends the loop and refuses the whole map. An empty map passes.
  for (const auto &entry : contracts) {
    const region_t &r = entry.second.first;
    // With a CPU shard width of 100, a range from 200 to 300 passes, 250 to 350 fails the
    // alignment test and 200 to 400 fails the end test. The bound on beg is needed as well,
    // because an aligned range of the right width could still lie beyond the hash space.
    if (r.beg >= HASH_REGION_HASH_SIZE || r.beg % CPU_SHARD_WIDTH != 0 || r.end != r.beg + CPU_SHARD_WIDTH ||
        region_is_empty(r.inner) || !keys_in_order(r.inner)) {
      return archive_result_t::RANGE_ERROR;
    }
  }
  return archive_result_t::SUCCESS;
}

// A branch is registered over a part of the table: no hash beyond the hash space, no keys out of order.
archive_result_t check_registration_regions(const std::map<region_t, branch_id_t> &registrations) {
  for (const auto &entry : registrations) {
    // Unlike a contract, a registration may span several CPU shards, so neither alignment nor
    // width is tested. An end equal to HASH_REGION_HASH_SIZE passes, since a range may reach right
    // up to the limit of the hash space.
    if (entry.first.end > HASH_REGION_HASH_SIZE || !keys_in_order(entry.first.inner)) {
      return archive_result_t::RANGE_ERROR;
    }
  }
  return archive_result_t::SUCCESS;
}

}  // namespace

// Writers accept CLUSTER alone, while the readers of contracts, table states and changes accept
// each version that contract_readable_version admits. Values are thus written in one form but may
// be read under several version tags.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t::primary_t &x) {
  serialize_in_turn<W>(wm, x.server, x.hand_over);
}

// Fields are read in the order the writer put them. Nothing here marks a field by name, so an
// order changed on one side alone would load values into the wrong fields.
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t::primary_t *x) {
  return deserialize_in_turn<W>(s, &x->server, &x->hand_over);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t &x) {
  serialize_in_turn<W>(wm, x.replicas, x.voters, x.temp_voters, x.primary, x.emergency_repaired);
}

// The same field list serves each accepted version. A field added here and in the writer would
// also be expected in bytes of the older versions, unless the reader treats W separately.
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t *x) {
  return deserialize_in_turn<W>(s, &x->replicas, &x->voters, &x->temp_voters, &x->primary, &x->emergency_repaired);
}

// The two states named are the bounds of the range given to the macro. A state added outside them
// needs the bounds moved with it.
ARCHIVE_RANGED_ENUM(contract_ack_t::state_t, int8_t, contract_ack_t::state_t::primary_need_branch,
                    contract_ack_t::state_t::secondary_streaming)

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_ack_t &x) {
  serialize_in_turn<W>(wm, x.state, x.version, x.branch, x.branch_history);
}

// The constraint is CLUSTER alone, not contract_readable_version as for contracts, so reading an
// ack under another version does not compile.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, contract_ack_t *x) {
  return deserialize_in_turn<W>(s, &x->state, &x->version, &x->branch, &x->branch_history);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const shard_replica_status_t &x) {
  serialize_in_turn<W>(wm, x.is_primary, x.is_secondary, x.waiting_for_primary, x.waiting_for_quorum, x.backfilling,
                       x.transitioning);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, shard_replica_status_t *x) {
  return deserialize_in_turn<W>(s, &x->is_primary, &x->is_secondary, &x->waiting_for_primary, &x->waiting_for_quorum,
                                &x->backfilling, &x->transitioning);
}

// The reader takes these six fields in three pairs so that it can check between them. The split
// does not alter the bytes; only the order must agree.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_state_t &x) {
  serialize_in_turn<W>(wm, x.config, x.contracts, x.branch_history, x.current_branches, x.member_ids, x.server_names);
}

// On a result other than SUCCESS, fields read before the failure stay in x, so a caller must look
// at the result before using it.
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, table_raft_state_t *x) {
  archive_result_t res = deserialize_in_turn<W>(s, &x->config, &x->contracts);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Checking as soon as the contracts are in stops the load before any branch data is read.
  res = check_contract_regions(x->contracts);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_in_turn<W>(s, &x->branch_history, &x->current_branches);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Branches are registered over any part of the table, so the map must cover all of it.
  if (x->current_branches.get_domain() != region_t::universe())
    return archive_result_t::RANGE_ERROR;
  return deserialize_in_turn<W>(s, &x->member_ids, &x->server_names);
}

using change_t = table_raft_state_t::change_t;

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const change_t::set_table_config_t &x) {
  serialize<W>(wm, x.new_config);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, change_t::set_table_config_t *x) {
  return deserialize<W>(s, &x->new_config);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const change_t::new_contracts_t &x) {
  serialize_in_turn<W>(wm, x.removed_contracts, x.added_contracts, x.removed_branches, x.added_branches,
                       x.branch_registrations, x.removed_server_names, x.added_server_names);
}

// The seven fields are read in groups of two, three and two, with each region check right after
// the group that holds its map. Joined end to end, the groups must equal the writer's list.
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, change_t::new_contracts_t *x) {
  archive_result_t res = deserialize_in_turn<W>(s, &x->removed_contracts, &x->added_contracts);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Added contracts pass the same test as those of a full state, so a change cannot bring in a
  // region that the state reader would refuse.
  res = check_contract_regions(x->added_contracts);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_in_turn<W>(s, &x->removed_branches, &x->added_branches, &x->branch_registrations);
  if (res != archive_result_t::SUCCESS)
    return res;
  // The looser test applies here: a registration over several CPU shards passes, though the same
  // region would be refused for a contract.
  res = check_registration_regions(x->branch_registrations);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_in_turn<W>(s, &x->removed_server_names, &x->added_server_names);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const change_t::new_member_ids_t &x) {
  serialize_in_turn<W>(wm, x.removed_members, x.added_members);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, change_t::new_member_ids_t *x) {
  return deserialize_in_turn<W>(s, &x->removed_members, &x->added_members);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const change_t::new_server_names_t &x) {
  serialize_in_turn<W>(wm, x.state_names, x.config_names);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, change_t::new_server_names_t *x) {
  return deserialize_in_turn<W>(s, &x->state_names, &x->config_names);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const change_t &x) {
  // The tag is the position of the alternative in the variant plus one, so the first alternative
  // is written as 1. The reader's cases name the types by hand, so reordering the variant means
  // changing them too, and gives bytes already written another meaning.
  serialize<W>(wm, static_cast<uint8_t>(x.change.index() + 1));
  // The body follows the tag because the reader must know the type before it can read the rest.
  // The visitor picks the serialize overload from the static type of the alternative, so each
  // alternative needs one.
  std::visit([wm](const auto &alternative) { serialize<W>(wm, alternative); }, x.change);
}

template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, change_t *x) {
  uint8_t tag;
  const archive_result_t res = deserialize<W>(s, &tag);
  // The tag has no value until the read succeeds, so it must not be examined before this test.
  if (res != archive_result_t::SUCCESS)
    return res;
  // Each case replaces whatever x held with a fresh alternative and reads straight into it. If the
  // body then fails to load, the old value is already gone.
  switch (tag) {
    case 1:
      return deserialize<W>(s, &x->change.emplace<change_t::set_table_config_t>());
    case 2:
      return deserialize<W>(s, &x->change.emplace<change_t::new_contracts_t>());
    case 3:
      return deserialize<W>(s, &x->change.emplace<change_t::new_member_ids_t>());
    case 4:
      return deserialize<W>(s, &x->change.emplace<change_t::new_server_names_t>());
    default:
      // A tag outside 1 to 4, including 0, is refused with x left as it was and no body read.
      return archive_result_t::RANGE_ERROR;
  }
}

// The templates are defined in this source file, so other files can link only against the
// instantiations listed from here down. A new type needs its own entry, or its callers fail at
// link time.
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_raft_state_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const change_t::set_table_config_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const change_t::new_contracts_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const change_t::new_member_ids_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const change_t::new_server_names_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const change_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_t::primary_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const contract_ack_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const shard_replica_status_t &);

// One macro holds the whole list of versioned readers, so that no version gets a change reader
// without the readers of its alternatives.
#define CONTRACT_READERS(W)                                                                  \
  template archive_result_t deserialize<W>(read_stream_t *, contract_t::primary_t *);        \
  template archive_result_t deserialize<W>(read_stream_t *, contract_t *);                   \
  template archive_result_t deserialize<W>(read_stream_t *, table_raft_state_t *);           \
  template archive_result_t deserialize<W>(read_stream_t *, change_t::set_table_config_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, change_t::new_contracts_t *);    \
  template archive_result_t deserialize<W>(read_stream_t *, change_t::new_member_ids_t *);   \
  template archive_result_t deserialize<W>(read_stream_t *, change_t::new_server_names_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, change_t *);
// Supporting a further version takes a line here as well as a contract_readable_version that
// admits it.
CONTRACT_READERS(cluster_version_t::v2_1)
CONTRACT_READERS(cluster_version_t::v2_2)
CONTRACT_READERS(cluster_version_t::v2_3)
#undef CONTRACT_READERS

template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, contract_ack_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, shard_replica_status_t *);
