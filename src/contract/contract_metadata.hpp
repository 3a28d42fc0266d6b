#pragma once
// The contract model: the contracts that say which servers replicate, vote for and lead each region of a table, the
// acknowledgements that the servers' executions send back, the status of one server's replica, and the table's Raft
// state that holds the contracts, with the changes that the table's Raft group agrees on.
//
// Byte forms (a set or map is a varint count that must fit in 32 bits and the elements in ascending order, an
// optional a presence byte 0 or 1 and the value when present, a bool one byte 0 or 1; anything else is RANGE_ERROR):
// - contract_t::primary_t: server, hand_over (optional server id).
// - contract_t: replicas, voters, temp_voters (optional set), primary (optional), emergency_repaired (bool).
// - contract_ack_t: state (one byte, 0 to 5), version (optional region map of versions), branch (optional branch id),
//   branch_history.
// - shard_replica_status_t: its six flags, one byte each, in declaration order.
// - table_raft_state_t: config, contracts (each entry the id, the region, the contract), branch_history,
//   current_branches, member_ids, server_names.
// - table_raft_state_t::change_t: a tag byte, the alternative's position counted from 1 (any other is RANGE_ERROR),
//   then the alternative: set_table_config_t its new_config; new_contracts_t removed_contracts, added_contracts,
//   removed_branches, added_branches, branch_registrations, removed_server_names, added_server_names;
//   new_member_ids_t removed_members, added_members; new_server_names_t state_names, then config_names.
//   A contract (in contracts or added_contracts) whose region is not some keys over exactly one CPU shard's hash
//   range, current branches that do not cover the whole table, or a branch registration over hashes beyond the hash
//   space or keys out of order, is RANGE_ERROR.
// Contracts and Raft states are read in versions v2_1 to the current one, which share one layout; acknowledgements and
// statuses travel only between running servers and are read in the current version only. Reading stops at the first
// field that fails, with that field's result; the caller discards the partly read value.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/archive/archive.hpp"
#include "core/uuid.hpp"
#include "raft/raft_config.hpp"
#include "region/region_map.hpp"
#include "replication/history.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"
#include "table_config/table_metadata.hpp"

class printf_buffer_t;

typedef uuid_u contract_id_t;

// The versions that have a contract model.
template <cluster_version_t W>
concept contract_readable_version =
    W == cluster_version_t::v2_1 || W == cluster_version_t::v2_2 || W == cluster_version_t::v2_3;

class contract_t {
 public:
  class primary_t {
   public:
    bool operator==(const primary_t &other) const = default;

    server_id_t server;
    // The server the primary is to hand its role to; absent in every freshly made primary.
    std::optional<server_id_t> hand_over;
  };

  bool operator==(const contract_t &other) const = default;

  // The servers that hold a replica of the region.
  std::set<server_id_t> replicas;
  // The replicas whose acknowledgements make up the primary's quorums.
  std::set<server_id_t> voters;
  // While the voter set changes, the set being moved to.
  std::optional<std::set<server_id_t>> temp_voters;
  std::optional<primary_t> primary;
  // Made by an emergency repair.
  bool emergency_repaired = false;
};

// One server's acknowledgement of one contract.
class contract_ack_t {
 public:
  // The values are stored and sent.
  enum class state_t : int32_t {
    primary_need_branch = 0,
    primary_in_progress = 1,
    primary_ready = 2,
    secondary_need_primary = 3,
    secondary_backfilling = 4,
    secondary_streaming = 5,
  };

  contract_ack_t() = default;
  explicit contract_ack_t(state_t s) : state(s) {}

  bool operator==(const contract_ack_t &other) const = default;

  state_t state = state_t::primary_need_branch;
  // The replica's data version over the contract's region.
  std::optional<region_map_t<version_t>> version;
  std::optional<branch_id_t> branch;
  // The birth certificates needed to interpret version and branch.
  branch_history_t branch_history;
};

// "primary_need_branch" and so on.
const char *contract_ack_state_name(contract_ack_t::state_t state);

// The status of one server's replica of one region, as the table status reports it.
class shard_replica_status_t {
 public:
  bool operator==(const shard_replica_status_t &other) const = default;

  bool is_primary = false;
  bool is_secondary = false;
  bool waiting_for_primary = false;
  bool waiting_for_quorum = false;
  bool backfilling = false;
  bool transitioning = false;
};

// What a table's Raft group replicates.
class table_raft_state_t {
 public:
  class change_t {
   public:
    class set_table_config_t {
     public:
      bool operator==(const set_table_config_t &other) const = default;
      table_config_and_shards_t new_config;
    };

    // Removals go first, so that one change replaces a contract by removing its id and adding a new one.
    class new_contracts_t {
     public:
      bool operator==(const new_contracts_t &other) const = default;
      std::set<contract_id_t> removed_contracts;
      std::map<contract_id_t, std::pair<region_t, contract_t>> added_contracts;
      std::map<region_t, branch_id_t> branch_registrations;
      branch_history_t added_branches;
      std::set<branch_id_t> removed_branches;
      std::set<server_id_t> removed_server_names;
      server_name_map_t added_server_names;
    };

    // A server listed in both gets the new id.
    class new_member_ids_t {
     public:
      bool operator==(const new_member_ids_t &other) const = default;
      std::set<server_id_t> removed_members;
      std::map<server_id_t, raft_member_id_t> added_members;
    };

    // New names for servers already in config.server_names and in server_names; it adds and removes none (a name
    // for a server the map lacks is skipped and logged).
    class new_server_names_t {
     public:
      bool operator==(const new_server_names_t &other) const = default;
      server_name_map_t config_names;
      server_name_map_t state_names;
    };

    typedef std::variant<set_table_config_t, new_contracts_t, new_member_ids_t, new_server_names_t> variant_t;

    change_t() = default;
    // From any of the alternatives.
    template <class T>
    requires(!std::is_same_v<std::decay_t<T>, change_t>) explicit change_t(T &&alternative)
        : change(std::forward<T>(alternative)) {}

    bool operator==(const change_t &other) const = default;

    variant_t change;
  };

  // An empty configuration, no contracts, the nil branch over the whole universe, no branches, members or names.
  table_raft_state_t();

  // Applies a committed change in place. Erasing an absent key does nothing and inserting a present one keeps the
  // old value.
  void apply_change(const change_t &change);

  bool operator==(const table_raft_state_t &other) const = default;

  table_config_and_shards_t config;
  std::map<contract_id_t, std::pair<region_t, contract_t>> contracts;
  // For every part of the table, the branch its current primary writes on (nil where none is registered).
  region_map_t<branch_id_t> current_branches;
  // The birth certificates of every branch that current_branches or a live replica may still refer to.
  branch_history_t branch_history;
  // The Raft member id of each server in the table's Raft group.
  std::map<server_id_t, raft_member_id_t> member_ids;
  // The names of the servers the contracts mention.
  server_name_map_t server_names;
};

// The state of a table being created: for each shard, one contract per CPU shard (fresh random ids) with the shard's
// replicas, its voting replicas and its primary replica (none when that is nil); a fresh member id for every replica
// server; the configuration's server names.
table_raft_state_t make_initial_table_raft_state(const table_config_and_shards_t &config);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t::primary_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t::primary_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, contract_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const contract_ack_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, contract_ack_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const shard_replica_status_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, shard_replica_status_t *x);

// "contract_t { replicas = #{...} voters = #{...} temp_voters = ... primary = ... }"; emergency_repaired is not
// shown.
void debug_print(printf_buffer_t *buf, const contract_t &contract);
// "primary_t { server = ... hand_over = ... }".
void debug_print(printf_buffer_t *buf, const contract_t::primary_t &primary);
// "contract_ack_t { state = ... version = ... branch = ... branch_history.size = \"n\" }".
void debug_print(printf_buffer_t *buf, const contract_ack_t &ack);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_state_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, table_raft_state_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_raft_state_t::change_t::set_table_config_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                   table_raft_state_t::change_t::set_table_config_t *x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_raft_state_t::change_t::new_contracts_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                   table_raft_state_t::change_t::new_contracts_t *x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_raft_state_t::change_t::new_member_ids_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                   table_raft_state_t::change_t::new_member_ids_t *x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_raft_state_t::change_t::new_server_names_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                   table_raft_state_t::change_t::new_server_names_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_state_t::change_t &x);
template <cluster_version_t W>
requires contract_readable_version<W> archive_result_t deserialize(read_stream_t *s, table_raft_state_t::change_t *x);

// "table_raft_state_t { config = ... contracts = {...} branch_history.size = \"n\" current_branches = rmap{...}
// member_ids = {...} server_names = {...} }"; the configuration itself is not shown.
void debug_print(printf_buffer_t *buf, const table_raft_state_t &state);
