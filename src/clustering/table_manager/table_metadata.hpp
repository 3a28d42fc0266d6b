#pragma once
// The small values through which the table managers of all servers agree which incarnation of a table's metadata is
// newest (epochs and timestamps), what a server stores about each table it knows, and which parts of a table's
// status a caller asks for.
//
// Byte forms (integers little-endian, an optional a presence byte 0 or 1 and the value, a bool one byte 0 or 1;
// anything else is RANGE_ERROR; a reader stops at the first field that fails and leaves the rest):
// - epoch_t: timestamp (8 bytes), id (16); 24 bytes.
// - multi_table_manager_timestamp_t: the epoch, then log_index (8); 32 bytes.
// - table_active_persistent_state_t: the epoch, then raft_member_id (16).
// - table_inactive_persistent_state_t: basic_config, then the timestamp.
// - table_status_request_t: its six flags, then the mode as one byte (0 or 1).
// The epoch, the timestamp and the persistent states are read in versions v2_1 to the current one, which share one
// layout; the request only in the current one. Where a value must name a live incarnation of a table (the epoch a
// server hosts a table under), an epoch whose timestamp is all ones (the deletion epoch, or one no fresh epoch can
// follow) does not read: RANGE_ERROR.

#include <stdint.h>

#include <limits>

#include "clustering/administration/tables/table_metadata.hpp"
#include "clustering/generic/raft_config.hpp"
#include "containers/archive/archive.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/datum.hpp"
#include "time.hpp"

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
