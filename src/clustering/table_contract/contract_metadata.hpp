#pragma once
// The contract model: the contracts that say which servers replicate, vote for and lead each region of a table, the
// acknowledgements that the servers' executions send back, and the status of one server's replica.
//
// Byte forms (a set or map is a varint count that must fit in 32 bits and the elements in ascending order, an
// optional a presence byte 0 or 1 and the value when present, a bool one byte 0 or 1; anything else is RANGE_ERROR):
// - contract_t::primary_t: server, hand_over (optional server id).
// - contract_t: replicas, voters, temp_voters (optional set), primary (optional), emergency_repaired (bool).
// - contract_ack_t: state (one byte, 0 to 5), version (optional region map of versions), branch (optional branch id),
//   branch_history.
// - shard_replica_status_t: its six flags, one byte each, in declaration order.
// Contracts are read in versions v2_1 to the current one, which share one layout; acknowledgements and statuses
// travel only between running servers and are read in the current version only. Reading stops at the first field
// that fails, with that field's result; the caller discards the partly read value.

#include <stdint.h>

#include <optional>
#include <set>

#include "clustering/immediate_consistency/history.hpp"
#include "containers/archive/archive.hpp"
#include "containers/uuid.hpp"
#include "region/region_map.hpp"
#include "rpc/connectivity/server_id.hpp"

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
