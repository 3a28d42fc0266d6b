#pragma once
// Test helper: the stored records of a server's tables kept in memory, so that a manager of all tables can be made
// again over what its predecessor stored. This server's manager hosts no tables, so writing a hosted record and
// every operation on stores fail the test.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "clustering/table_manager/table_persistence_interface.hpp"

class memory_table_persistence_t : public table_persistence_interface_t {
 public:
  void read_all_table_states(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                         const signal_t *) override {
    read_txn_t txn;
    for (const auto &pair : active) active_cb(pair.first, pair.second, nullptr, &txn);
    for (const auto &pair : inactive) inactive_cb(pair.first, pair.second, &txn);
  }
  raft_storage_t *save_active_state(const uuid_u &, const table_active_persistent_state_t &,
                                        const raft_persistent_state_t<table_raft_state_t> &) override {
    ADD_FAILURE() << "a hosted record was written";
    return nullptr;
  }
  void save_inactive_state(const uuid_u &table_id, const table_inactive_persistent_state_t &state) override {
    active.erase(table_id);
    inactive[table_id] = state;
  }
  void erase_table_state(const uuid_u &table_id) override {
    active.erase(table_id);
    inactive.erase(table_id);
    ++deletions;
  }
  void open_multistore(const uuid_u &, read_txn_t *, std::unique_ptr<multistore_ptr_t> *, const signal_t *,
                       perfmon_collection_t *) override {
    ADD_FAILURE() << "stores were loaded";
  }
  void make_multistore(const uuid_u &, std::unique_ptr<multistore_ptr_t> *, const signal_t *,
                       perfmon_collection_t *) override {
    ADD_FAILURE() << "stores were created";
  }
  void drop_multistore(const uuid_u &, std::unique_ptr<multistore_ptr_t> *) override {
    ADD_FAILURE() << "stores were destroyed";
  }

  std::map<uuid_u, table_active_persistent_state_t> active;
  std::map<uuid_u, table_inactive_persistent_state_t> inactive;
  int deletions = 0;
};
