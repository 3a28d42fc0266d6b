/*
 * Keeps branch birth certificates in the one public member below, where lookups, inserts, listing
 * and erasure all act on the same entries. Nothing takes a lock here.
 */
#pragma once
// A branch history manager of the tests: every branch kept in memory, on the thread that made it.

#include <set>

#include "replication/branch_history_manager.hpp"

namespace branch_history_test {

class memory_branch_history_manager_t : public branch_history_manager_t {
 public:
  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override {
    return history.get_branch(branch);
  }
  bool is_branch_known(const branch_id_t &branch) const override { return history.is_branch_known(branch); }
  void create_branch(branch_id_t branch_id, const branch_birth_certificate_t &bc) override {
    history.branches.emplace(branch_id, bc);
  }
  // Merges rather than replaces: records already held stay, and insert does not overwrite one with
  // the same id.
  void import_branch_history(const branch_history_t &new_records) override {
    for (const auto &entry : new_records.branches) history.branches.insert(entry);
  }
  // Clears the caller's set first, so it ends up holding exactly the ids known now.
  void prepare_branch_gc(std::set<branch_id_t> *branches_out) const override {
    branches_out->clear();
    for (const auto &entry : history.branches) branches_out->insert(entry.first);
  }
  void perform_branch_gc(const std::set<branch_id_t> &branches) override {
    for (const branch_id_t &b : branches) history.branches.erase(b);
  }

  branch_history_t history;
};

}  // namespace branch_history_test
