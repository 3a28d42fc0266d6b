#pragma once
// The safety properties of Raft, checked on a simulated group after every step of the model test: stored logs
// match (two entries with the same index and term are preceded by the same entries), no member's commit index goes
// back, an entry once committed is the entry at its index for every member that commits that index, and every
// member's committed states are one sequence (the same state at the same index, moving only forward). At most one
// leader per term, and a leader holding every entry committed before its term, are checked by the cluster as
// leaders announce themselves.

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "raft/raft_model_cluster.hpp"

namespace raft_model {

class checker_t {
 public:
  checker_t(cluster_t *cluster, std::function<void(const std::string &)> on_violation)
      : cluster_(cluster), on_violation_(std::move(on_violation)), commit_indexes_(cluster->size(), 0),
        applied_indexes_(cluster->size(), 0) {}

  void check() {
    for (int i = 0; i < cluster_->size(); ++i) check_member(i);
    for (int i = 0; i < cluster_->size(); ++i)
      for (int j = i + 1; j < cluster_->size(); ++j) check_logs_match(i, j);
  }

  // A crashed member starts again from its snapshot.
  void restarted(int i) { applied_indexes_[i] = cluster_->storage(i)->state.log.prev_index; }

 private:
  void violation(const std::string &what) { on_violation_(what); }

  void check_member(int i) {
    const raft_persistent_state_t<state_t> &ps = cluster_->storage(i)->state;
    const std::string who = "member " + std::to_string(i);
    if (ps.commit_index < commit_indexes_[i]) {
      violation(who + "'s commit index went back from " + std::to_string(commit_indexes_[i]) + " to " +
                std::to_string(ps.commit_index));
    }
    commit_indexes_[i] = ps.commit_index;
    for (uint64_t index = ps.log.prev_index + 1; index <= ps.commit_index; ++index) {
      const raft_log_entry_t<state_t> &entry = ps.log.get_entry_ref(index);
      auto [it, inserted] = cluster_->committed_entries.emplace(index, cluster_t::committed_t{entry, ps.current_term});
      if (!inserted && !(it->second.entry == entry)) {
        violation(who + " committed another entry at index " + std::to_string(index) + " (of term " +
                  std::to_string(entry.term) + ", the one committed before is of term " +
                  std::to_string(it->second.entry.term) + ")");
      }
      if (it->second.term > ps.current_term) it->second.term = ps.current_term;
    }
    note_state(who + "'s snapshot", ps.log.prev_index, ps.snapshot_state);
    if (!cluster_->is_up(i)) return;
    const member_t::state_and_config_t committed = cluster_->member(i)->get_committed_state()->get();
    if (committed.log_index < applied_indexes_[i]) {
      violation(who + "'s committed state went back from index " + std::to_string(applied_indexes_[i]) + " to " +
                std::to_string(committed.log_index));
    }
    applied_indexes_[i] = committed.log_index;
    if (committed.log_index > ps.commit_index) {
      violation(who + " shows index " + std::to_string(committed.log_index) + " committed, beyond its stored commit "
                "index " + std::to_string(ps.commit_index));
    }
    note_state(who, committed.log_index, committed.state);
  }

  void note_state(const std::string &who, uint64_t index, const state_t &state) {
    auto [it, inserted] = states_.emplace(index, state);
    if (!inserted && !(it->second == state)) {
      violation(who + " has another state at index " + std::to_string(index) + " (" +
                std::to_string(state.values.size()) + " values, before " + std::to_string(it->second.values.size()) +
                ")");
    }
  }

  void check_logs_match(int i, int j) {
    const raft_log_t<state_t> &a = cluster_->storage(i)->state.log;
    const raft_log_t<state_t> &b = cluster_->storage(j)->state.log;
    const uint64_t first = std::max(a.prev_index, b.prev_index) + 1;
    const uint64_t last = std::min(a.get_latest_index(), b.get_latest_index());
    // The highest index where both hold an entry of the same term: everything from `first` up to it must agree.
    uint64_t agreed = 0;
    for (uint64_t index = last; index >= first && index > 0; --index) {
      if (a.get_entry_term(index) == b.get_entry_term(index)) {
        agreed = index;
        break;
      }
    }
    for (uint64_t index = first; index <= agreed; ++index) {
      if (!(a.get_entry_ref(index) == b.get_entry_ref(index))) {
        violation("the logs of members " + std::to_string(i) + " and " + std::to_string(j) + " agree at index " +
                  std::to_string(agreed) + " but differ at index " + std::to_string(index));
        return;
      }
    }
  }

  cluster_t *cluster_;
  std::function<void(const std::string &)> on_violation_;
  std::vector<uint64_t> commit_indexes_;
  std::vector<uint64_t> applied_indexes_;
  // The committed state at each index seen so far.
  std::map<uint64_t, state_t> states_;
};

}  // namespace raft_model
