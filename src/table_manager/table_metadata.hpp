#pragma once
// The small values through which the table managers of all servers agree which incarnation of a table's metadata is
// newest (epochs and timestamps), what a server stores about each table it knows, the status of a table that a
// caller asks a server for and its answer, and the card of each server's manager of all tables.
//
// Byte forms (integers little-endian, an optional a presence byte 0 or 1 and the value, a bool one byte 0 or 1;
// anything else is RANGE_ERROR; a reader stops at the first field that fails and leaves the rest):
// - epoch_t: timestamp (8 bytes), id (16); 24 bytes.
// - multi_table_manager_timestamp_t: the epoch, then log_index (8); 32 bytes.
// - table_active_persistent_state_t: the epoch, then raft_member_id (16).
// - table_inactive_persistent_state_t: basic_config, then the timestamp.
// - table_status_request_t: its six flags, then the mode as one byte (0 or 1).
// - sindex_status_t: progress_numerator and progress_denominator (8 bytes each, doubles), ready and outdated (one
//   byte each), start_time (8).
// - table_status_response_t: config (optional), sindexes (a count, then per index its name, definition and status),
//   raft_state (optional), raft_state_timestamp (optional; its epoch must be live), contract_acks (a count, then per
//   ack the contract id and the ack), shard_status (a range map), all_replicas_ready.
// - table_manager_bcard_t::leader_bcard_t: uuid (16), set_config_mailbox (28), contract_ack_minidir_bcard (28).
// - table_manager_bcard_t: leader (optional), timestamp (its epoch must be live), raft_member_id (16),
//   raft_business_card, execution_bcard_minidir_bcard (28), server_id (16).
// - multi_table_manager_bcard_t: the action and status mailboxes' addresses (28 bytes each), then server_id (16);
//   the status an action asks for is one byte, 0 to 3.
// The epoch, the timestamp and the persistent states are read in versions v2_1 to the current one, which share one
// layout; the rest only in the current one. Where a value must name a live incarnation of a table (the epoch a
// server hosts a table under), an epoch whose timestamp is all ones (the deletion epoch, or one no fresh epoch can
// follow) does not read: RANGE_ERROR.

#include <stdint.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/containers/range_map.hpp"
#include "base/time.hpp"
#include "contract/contract_metadata.hpp"
#include "contract/executor/execution_bcard.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/sindex_definition.hpp"
#include "raft/minidir.hpp"
#include "raft/raft_business_card.hpp"
#include "raft/raft_config.hpp"
#include "raft/raft_log.hpp"
#include "raft/raft_member.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"
#include "table_config/table_metadata.hpp"

// The versions whose metadata files and cluster messages carry these records.
template <cluster_version_t W>
concept table_metadata_readable_version =
    W == cluster_version_t::v2_1 || W == cluster_version_t::v2_2 || W == cluster_version_t::v2_3;

class multi_table_manager_timestamp_t {
 public:
  // One incarnation of a table's Raft group.
  class epoch_t {
   public:
    // The unset epoch: timestamp 0 and the unset uuid.
    epoch_t() : timestamp(0) {}

    // A fresh epoch strictly later than `prev`: the current time, or prev's timestamp plus 1 when that is later,
    // and a fresh random id. `prev` must not have the largest timestamp.
    static epoch_t make(const epoch_t &prev);
    // Timestamp 0 and the nil id; every real epoch supersedes it.
    static epoch_t min();
    // The largest timestamp and the nil id: a dropped table, superseding every real epoch.
    static epoch_t deletion();
    // The time of an older release's metadata (0 if negative) and a fresh random id.
    static epoch_t make_for_migration(int64_t time);

    bool is_unset() const { return id.is_unset(); }
    bool is_deletion() const { return id.is_nil() && timestamp == std::numeric_limits<microtime_t>::max(); }
    // A later timestamp, or the same one and a greater id.
    bool supersedes(const epoch_t &other) const;

    // {"timestamp": number, "id": uuid text}.
    ql::datum_t to_datum() const;

    bool operator==(const epoch_t &other) const = default;

    microtime_t timestamp;
    uuid_u id;
  };

  // The minimum epoch with log index 0.
  static multi_table_manager_timestamp_t min();
  // The deletion epoch with the largest log index.
  static multi_table_manager_timestamp_t deletion();

  bool is_deletion() const { return epoch.is_deletion(); }
  // A superseding epoch, or the same epoch and a greater log index.
  bool supersedes(const multi_table_manager_timestamp_t &other) const;

  // {"epoch": {...}, "log_index": number}.
  ql::datum_t to_datum() const;

  bool operator==(const multi_table_manager_timestamp_t &other) const = default;

  epoch_t epoch;
  uint64_t log_index = 0;
};

// What a server stores for a table it hosts: the Raft group it belongs to and its member id there.
class table_active_persistent_state_t {
 public:
  bool operator==(const table_active_persistent_state_t &other) const = default;

  multi_table_manager_timestamp_t::epoch_t epoch;
  raft_member_id_t raft_member_id;
};

// What a server stores for a table it knows but does not host: its name, database and primary key, and how new
// that knowledge is.
class table_inactive_persistent_state_t {
 public:
  bool operator==(const table_inactive_persistent_state_t &other) const = default;

  table_basic_config_t basic_config;
  multi_table_manager_timestamp_t timestamp;
};

// Which parts of a table's status a caller wants.
class table_status_request_t {
 public:
  enum class all_replicas_ready_mode_t : int32_t { INCLUDE_RAFT_TEST = 0, FAST = 1 };

  bool operator==(const table_status_request_t &other) const = default;

  bool want_config = false;
  bool want_sindexes = false;
  bool want_raft_state = false;
  bool want_contract_acks = false;
  bool want_shard_status = false;
  bool want_all_replicas_ready = false;
  // Matters only with want_all_replicas_ready.
  all_replicas_ready_mode_t all_replicas_ready_mode = all_replicas_ready_mode_t::INCLUDE_RAFT_TEST;
};

// One server's answer for one table; only the parts asked for are filled.
class table_status_response_t {
 public:
  // From the committed Raft state.
  std::optional<table_config_and_shards_t> config;
  // Every secondary index of the server's stores.
  std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> sindexes;
  // The committed Raft state and how new it is (the manager's epoch and the committed log index).
  std::optional<table_raft_state_t> raft_state;
  std::optional<multi_table_manager_timestamp_t> raft_state_timestamp;
  // This server's acknowledgements by contract.
  std::map<contract_id_t, contract_ack_t> contract_acks;
  // Over the key ranges of this server's replicas.
  range_map_t<key_range_t::right_bound_t, shard_replica_status_t> shard_status;
  bool all_replicas_ready = false;
};

// The card each hosting server publishes for each of its tables.
class table_manager_bcard_t {
 public:
  // What the table's Raft leader adds while it leads and is ready for changes.
  class leader_bcard_t {
   public:
    // (the change, the reply's address: the timestamp at which the change was committed, none when that is not
    // known, and whether the change was accepted).
    typedef mailbox_addr_t<void(table_config_and_shards_change_t,
                                mailbox_addr_t<void(std::optional<multi_table_manager_timestamp_t>, bool)>)>
        set_config_mailbox_t;

    bool operator==(const leader_bcard_t &other) const = default;

    // Fresh every time the role is taken up.
    uuid_u uuid;
    set_config_mailbox_t set_config_mailbox;
    // The leader's reader of every server's acknowledgements, by (server, contract id).
    minidir_bcard_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> contract_ack_minidir_bcard;
  };

  bool operator==(const table_manager_bcard_t &other) const = default;

  std::optional<leader_bcard_t> leader;
  // The server's epoch and the log index of its committed Raft state when its table manager was made.
  multi_table_manager_timestamp_t timestamp;
  raft_member_id_t raft_member_id;
  raft_business_card_t<table_raft_state_t> raft_business_card;
  // This server's reader of every server's execution cards, by (server, branch id).
  minidir_bcard_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> execution_bcard_minidir_bcard;
  server_id_t server_id;
};

// Each server's card of its manager of all tables.
class multi_table_manager_bcard_t {
 public:
  // The status an action asks a server to give a table.
  enum class status_t : int8_t {
    // Host the table.
    ACTIVE = 0,
    // The table exists; do not host it.
    INACTIVE = 1,
    // The table was dropped.
    DELETED = 2,
    // The table exists; keep hosting it if it is hosted, else record it as not hosted.
    MAYBE_ACTIVE = 3,
  };

  // (table id, timestamp, status, basic configuration, Raft member id, initial Raft state, whether to start an
  // election at once, acknowledgement address: the nil address asks for none).
  typedef mailbox_addr_t<void(uuid_u, multi_table_manager_timestamp_t, status_t, std::optional<table_basic_config_t>,
                              std::optional<raft_member_id_t>,
                              std::optional<raft_persistent_state_t<table_raft_state_t>>,
                              std::optional<raft_start_election_immediately_t>, mailbox_addr_t<void()>)>
      action_mailbox_t;
  // (the tables asked about, what is wanted of them, the address of the reply: one response for each of the tables
  // that the server hosts).
  typedef mailbox_addr_t<void(std::set<uuid_u>, table_status_request_t,
                              mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)>)>
      get_status_mailbox_t;

  bool operator==(const multi_table_manager_bcard_t &other) const = default;

  action_mailbox_t action_mailbox;
  get_status_mailbox_t get_status_mailbox;
  server_id_t server_id;
};

ARCHIVE_RANGED_ENUM(multi_table_manager_bcard_t::status_t, int8_t, multi_table_manager_bcard_t::status_t::ACTIVE,
                    multi_table_manager_bcard_t::status_t::MAYBE_ACTIVE)

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const multi_table_manager_timestamp_t::epoch_t &x);
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         multi_table_manager_timestamp_t::epoch_t *x);

// An epoch that must name a live incarnation: RANGE_ERROR for one whose timestamp is all ones.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t
deserialize_live_epoch(read_stream_t *s, multi_table_manager_timestamp_t::epoch_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const multi_table_manager_timestamp_t &x);
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         multi_table_manager_timestamp_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_active_persistent_state_t &x);
// Its epoch must be live.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         table_active_persistent_state_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_inactive_persistent_state_t &x);
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                         table_inactive_persistent_state_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_status_request_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_status_request_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const sindex_status_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, sindex_status_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_status_response_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_status_response_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_manager_bcard_t::leader_bcard_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_manager_bcard_t::leader_bcard_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_manager_bcard_t &x);
// Its timestamp's epoch must be live.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, table_manager_bcard_t *x);

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const multi_table_manager_bcard_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, multi_table_manager_bcard_t *x);
