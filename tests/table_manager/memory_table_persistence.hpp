#pragma once
// Test helper: the stored records of a server's tables kept in memory, so that a manager of all tables can be made
// again over what its predecessor stored. A hosted table's Raft storage lives in memory too; its stores are real
// stores in fresh files of the test directory each time they are opened, so nothing in them outlives a close.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "base/containers/printf_buffer.hpp"
#include "raft/memory_raft_storage.hpp"
#include "table_manager/table_persistence_interface.hpp"
#include "table_manager/test_multistore.hpp"

class memory_table_persistence_t : public table_persistence_interface_t {
 public:
  typedef raft_test::memory_raft_storage_t<table_raft_state_t> memory_storage_t;

  // Listed among the open stores while it lives.
  class listed_multistore_t : public table_manager_test::test_multistore_t {
   public:
    listed_multistore_t(serializer_test::disk_env_t *disk, const std::string &prefix,
                        std::map<uuid_u, test_multistore_t *> *open_stores, const uuid_u &table_id)
        : test_multistore_t(disk, prefix), open_stores_(open_stores), table_id_(table_id) {
      EXPECT_TRUE(open_stores_->emplace(table_id_, this).second) << "stores opened twice";
    }
    ~listed_multistore_t() override { open_stores_->erase(table_id_); }

   private:
    std::map<uuid_u, test_multistore_t *> *const open_stores_;
    const uuid_u table_id_;
  };

  // The stores' files go into the disk's directory; without a disk no table may be hosted.
  explicit memory_table_persistence_t(serializer_test::disk_env_t *disk = nullptr) : disk_(disk) {}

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
    if (disk_ == nullptr) {
      ADD_FAILURE() << "a table is hosted where there is no disk for its stores";
      throw table_file_exc_t("No disk for the stores");
    }
    const std::string prefix =
        strprintf("%s_%s_%d_", uuid_to_str(id_).c_str(), uuid_to_str(table_id).c_str(), ++opens_);
    out->reset(new listed_multistore_t(disk_, prefix, &open_stores, table_id));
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
  std::map<uuid_u, table_manager_test::test_multistore_t *> open_stores;
  std::set<uuid_u> unopenable;
  int deletions = 0;
  int drops = 0;

 private:
  serializer_test::disk_env_t *const disk_;
  // Names this persistence's files apart from those of other servers of a test.
  const uuid_u id_ = generate_uuid();
  int opens_ = 0;
};
