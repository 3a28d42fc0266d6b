#pragma once
// What a Raft member keeps durably, behind an interface: the member reads its persistent state only here and changes
// it only through these writes, each of which is durable before it returns.

#include <stdint.h>

#include "raft/raft_log.hpp"

template <class state_t>
class raft_storage_interface_t {
 public:
  // The current state; it reflects every write below.
  virtual const raft_persistent_state_t<state_t> *get_state() = 0;

  virtual void store_term_and_vote(uint64_t term, const raft_member_id_t &voted_for) = 0;
  virtual void store_commit_index(uint64_t index) = 0;
  // Drops the entries from first_replaced on and appends those of source from first_replaced to its latest index;
  // log.prev_index < first_replaced <= log.get_latest_index() + 1.
  virtual void store_log_tail(const raft_log_t<state_t> &source, uint64_t first_replaced) = 0;
  virtual void store_log_entry(const raft_log_entry_t<state_t> &entry) = 0;
  // Replaces the snapshot; with clear_log every entry goes, otherwise the entries up to prev_index.
  virtual void store_snapshot(const state_t &snapshot_state, const raft_complex_config_t &snapshot_config,
                              bool clear_log, uint64_t prev_index, uint64_t prev_term, uint64_t commit_index) = 0;

  virtual ~raft_storage_interface_t() {}
};
