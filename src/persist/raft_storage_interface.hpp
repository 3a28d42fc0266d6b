#pragma once
// The Raft storage of a table hosted here: the member's persistent state (term and vote, commit index, snapshot and
// the log since it) held in memory and written through to the metadata file, each change durable before it returns.
// Stored under "table.header/" + table id (term, vote, commit index), "table.snapshot/" + table id (snapshot state
// and configuration, the log's prev_index and prev_term) and "table.log/" + table id + "/" + the index as 16
// lower-case hexadecimal digits (one entry each, so that a table's log keys sort in index order).

#include <stdint.h>

#include <string>

#include "contract/contract_metadata.hpp"
#include "core/uuid.hpp"
#include "persist/file.hpp"
#include "raft/raft_storage_interface.hpp"
#include "table_manager/table_metadata.hpp"

// The stored header: current_term (8), voted_for (16), commit_index (8).
class table_raft_stored_header_t {
 public:
  bool operator==(const table_raft_stored_header_t &other) const = default;

  uint64_t current_term = 0;
  raft_member_id_t voted_for;
  uint64_t commit_index = 0;
};

// The stored snapshot: the state, its configuration, then the log's prev_index (8) and prev_term (8).
class table_raft_stored_snapshot_t {
 public:
  table_raft_state_t snapshot_state;
  raft_complex_config_t snapshot_config;
  uint64_t log_prev_index = 0;
  uint64_t log_prev_term = 0;
};

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_stored_header_t &x);
// Both are read at the versions whose table records can be read (v2_1 on), which share their layout.
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                          table_raft_stored_header_t *x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_stored_snapshot_t &x);
template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                          table_raft_stored_snapshot_t *x);

// The index as exactly 16 lower-case hexadecimal digits, most significant first.
std::string log_index_to_str(uint64_t index);
// The inverse; a text that is not 16 such digits is a broken invariant.
uint64_t str_to_log_index(const std::string &str);

class table_raft_storage_interface_t : public raft_storage_interface_t<table_raft_state_t> {
 public:
  typedef raft_persistent_state_t<table_raft_state_t> state_t;

  // Loads the table's stored state; its header and snapshot must be there, and its log keys without a gap.
  table_raft_storage_interface_t(metadata_file_t *file, metadata_file_t::read_txn_t *txn, const uuid_u &table_id,
                                 const signal_t *interruptor);
  // Writes the whole state into the caller's transaction.
  table_raft_storage_interface_t(metadata_file_t *file, metadata_file_t::write_txn_t *txn, const uuid_u &table_id,
                                 const state_t &state);
  table_raft_storage_interface_t(const table_raft_storage_interface_t &) = delete;
  table_raft_storage_interface_t &operator=(const table_raft_storage_interface_t &) = delete;

  // Removes the table's header, snapshot and every log key of it.
  static void erase_storage(metadata_file_t::write_txn_t *txn, const uuid_u &table_id);

  const state_t *get_state() override { return &state_; }
  void store_term_and_vote(uint64_t term, const raft_member_id_t &voted_for) override;
  void store_commit_index(uint64_t index) override;
  void store_log_tail(const raft_log_t<table_raft_state_t> &source, uint64_t first_replaced) override;
  void store_log_entry(const raft_log_entry_t<table_raft_state_t> &entry) override;
  // The header, the snapshot and the log keys it folds in become durable together.
  void store_snapshot(const table_raft_state_t &snapshot_state, const raft_complex_config_t &snapshot_config,
                      bool clear_log, uint64_t prev_index, uint64_t prev_term, uint64_t commit_index) override;

 private:
  void write_header(metadata_file_t::write_txn_t *txn);

  metadata_file_t *const file_;
  const uuid_u table_id_;
  state_t state_;
};

metadata_file_t::key_t<table_raft_stored_header_t> metadata_key_table_raft_header(const uuid_u &table_id);
metadata_file_t::key_t<table_raft_stored_snapshot_t> metadata_key_table_raft_snapshot(const uuid_u &table_id);
// The prefix of the table's log keys, "table.log/" + table id + "/".
metadata_file_t::key_t<raft_log_entry_t<table_raft_state_t>> metadata_key_table_raft_log_prefix(
    const uuid_u &table_id);
metadata_file_t::key_t<raft_log_entry_t<table_raft_state_t>> metadata_key_table_raft_log(const uuid_u &table_id,
                                                                                       uint64_t index);
