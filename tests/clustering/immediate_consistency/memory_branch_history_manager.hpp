/*
 * Keeps branch birth certificates in one public map-backed history, which the overrides read and
 * change directly. Collection takes two steps: the caller gets the ids of all held branches, drops
 * from that set those it wants to keep, and passes the rest back for erasing.
 */
#pragma once
// Test helper: a server's writable branch history kept in memory only, for the tests of what records, imports and
// collects branches.

#include <set>

#include "clustering/immediate_consistency/branch_history_manager.hpp"

class memory_branch_history_manager_t : public branch_history_manager_t {
 public:
  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override { return history.get_branch(branch); }
  bool is_branch_known(const branch_id_t &branch) const override { return history.is_branch_known(branch); }

  void create_branch(branch_id_t branch, const branch_birth_certificate_t &bc) override {
    // emplace leaves an existing entry alone, so a branch recorded twice keeps its first
    // certificate.
    history.branches.emplace(branch, bc);
  }
  void import_branch_history(const branch_history_t &new_records) override {
    for (const auto &[branch, bc] : new_records.branches) history.branches.emplace(branch, bc);
  }
  void prepare_branch_gc(std::set<branch_id_t> *out) const override {
    out->clear();
    for (const auto &entry : history.branches) out->insert(entry.first);
  }
  void perform_branch_gc(const std::set<branch_id_t> &remove) override {
    // Erasing an id that is not held does nothing.
    for (const branch_id_t &branch : remove) history.branches.erase(branch);
  }

  branch_history_t history;
};
