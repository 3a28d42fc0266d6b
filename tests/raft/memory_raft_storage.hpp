/*
 * Every write edits the one public state in place, and get_state hands out a pointer to that same
 * object, so a caller that keeps the pointer sees later writes without asking again. Tail and
 * entry writes extend the log, while a snapshot moves the point it starts from.
 */
#pragma once
// A Raft storage held in memory, for tests of the member: every write lands in one persistent state at once, and
// the snapshots it was asked to store are counted.

#include <stdint.h>

#include "base/errors.hpp"
#include "raft/raft_storage_interface.hpp"

namespace raft_test {

template <class state_t>
class memory_raft_storage_t : public raft_storage_interface_t<state_t> {
 public:
  explicit memory_raft_storage_t(const raft_persistent_state_t<state_t> &initial) : state(initial) {}

  const raft_persistent_state_t<state_t> *get_state() override { return &state; }
  void store_term_and_vote(uint64_t term, const raft_member_id_t &voted_for) override {
    state.current_term = term;
    state.voted_for = voted_for;
  }
  void store_commit_index(uint64_t index) override { state.commit_index = index; }
  // Replaces the log from first_replaced on with the source's entries. With prev_index 10 and
  // latest index 13, first_replaced may be 11 to 14; 14 deletes nothing and just appends.
  void store_log_tail(const raft_log_t<state_t> &source, uint64_t first_replaced) override {
    guarantee(first_replaced > state.log.prev_index);
    guarantee(first_replaced <= state.log.get_latest_index() + 1);
    if (first_replaced <= state.log.get_latest_index()) state.log.delete_entries_from(first_replaced);
    for (uint64_t i = first_replaced; i <= source.get_latest_index(); ++i) state.log.append(source.get_entry_ref(i));
  }
  void store_log_entry(const raft_log_entry_t<state_t> &entry) override { state.log.append(entry); }
  void store_snapshot(const state_t &snapshot_state, const raft_complex_config_t &snapshot_config, bool clear_log,
                      uint64_t prev_index, uint64_t prev_term, uint64_t commit_index) override {
    ++snapshots;
    state.snapshot_state = snapshot_state;
    state.snapshot_config = snapshot_config;
    // A cleared log gets its new start by hand, so that the next append lands at prev_index + 1.
    if (clear_log) {
      state.log.entries.clear();
      state.log.prev_index = prev_index;
      state.log.prev_term = prev_term;
    } else {
      state.log.delete_entries_to(prev_index, prev_term);
    }
    state.commit_index = commit_index;
  }

  raft_persistent_state_t<state_t> state;
  int snapshots = 0;
};

}  // namespace raft_test
