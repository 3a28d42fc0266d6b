#pragma once
// Test helper: the stored records of a server's tables kept in memory, so that a manager of all tables can be made
// again over what its predecessor stored. A hosted table's Raft storage lives in memory too, and its stores are a
// placeholder without stores: the table manager runs no executions over them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "clustering/generic/memory_raft_storage.hpp"
#include "clustering/table_manager/table_persistence_interface.hpp"

class memory_table_persistence_t : public table_persistence_interface_t {
 public:
  typedef raft_test::memory_raft_storage_t<table_raft_state_t> memory_storage_t;

  // Listed among the open stores while it lives.
  class placeholder_multistore_t : public multistore_ptr_t {
   public:
    placeholder_multistore_t(std::set<uuid_u> *open_stores, const uuid_u &table_id)
        : open_stores_(open_stores), table_id_(table_id) {
      EXPECT_TRUE(open_stores_->insert(table_id_).second) << "stores opened twice";
    }
    ~placeholder_multistore_t() override { open_stores_->erase(table_id_); }
    branch_history_manager_t *get_branch_history_manager() override { return nullptr; }
    store_view_t *get_cpu_sharded_store(size_t) override { return nullptr; }
    store_t *get_shard_store(size_t) override { return nullptr; }

   private:
    std::set<uuid_u> *const open_stores_;
    const uuid_u table_id_;
  };

  void read_all_table_states(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                             const signal_t *) override {
    read_txn_t txn;
    for (const auto &pair : active) active_cb(pair.first, pair.second, raft_storages.at(pair.first).get(), &txn);
    for (const auto &pair : inactive) inactive_cb(pair.first, pair.second, &txn);
  }
  raft_storage_t *save_active_state(const uuid_u &table_id, const table_active_persistent_state_t &state,
                                    const raft_persistent_state_t<table_raft_state_t> &raft_state) override {
    inactive.erase(table_id);
    active[table_id] = state;
    raft_storages[table_id] = std::make_unique<memory_storage_t>(raft_state);
    return raft_storages[table_id].get();
  }
  void save_inactive_state(const uuid_u &table_id, const table_inactive_persistent_state_t &state) override {
    active.erase(table_id);
    raft_storages.erase(table_id);
    inactive[table_id] = state;
  }
  void erase_table_state(const uuid_u &table_id) override {
    active.erase(table_id);
    raft_storages.erase(table_id);
    inactive.erase(table_id);
    ++deletions;
  }
  void open_multistore(const uuid_u &table_id, read_txn_t *, std::unique_ptr<multistore_ptr_t> *out,
                       const signal_t *interruptor, perfmon_collection_t *perfmons) override {
    make_multistore(table_id, out, interruptor, perfmons);
  }
  void make_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *out, const signal_t *,
                       perfmon_collection_t *) override {
    if (unopenable.count(table_id) == 1) throw table_file_exc_t("Table cannot be opened");
    out->reset();
    out->reset(new placeholder_multistore_t(&open_stores, table_id));
  }
  void drop_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *multistore) override {
    EXPECT_NE(nullptr, multistore->get());
    EXPECT_EQ(1u, open_stores.count(table_id)) << "stores dropped that were not open";
    multistore->reset();
    ++drops;
  }

  std::map<uuid_u, table_active_persistent_state_t> active;
  std::map<uuid_u, std::unique_ptr<memory_storage_t>> raft_storages;
  std::map<uuid_u, table_inactive_persistent_state_t> inactive;
  // Tables whose stores are open now, and those whose data file does not open.
  std::set<uuid_u> open_stores;
  std::set<uuid_u> unopenable;
  int deletions = 0;
  int drops = 0;
};
