#pragma once
// Test helper: a hosted table's stores as a server has them, a store per CPU shard in files of the test directory,
// each at the zero version over its region, with the table's branch history in memory.

#include <stddef.h>

#include <string>

#include "contract/executor/executor_test_util.hpp"
#include "replication/memory_branch_history.hpp"
#include "replication/version_blob.hpp"
#include "table_manager/table_persistence_interface.hpp"

namespace table_manager_test {

class test_multistore_t : public multistore_ptr_t {
 public:
  // The files' names start with the prefix, so that several tables' stores share the test directory.
  test_multistore_t(serializer_test::disk_env_t *env, const std::string &prefix) : stores_(env, prefix) {
    for (auto &store : stores_.stores)
      store->write_metainfo(version_metainfo(store->store()->get_region(), version_t::zero()));
  }

  branch_history_manager_t *get_branch_history_manager() override { return &history_; }
  store_view_t *get_cpu_sharded_store(size_t i) override { return stores_.views.at(i); }
  store_t *get_shard_store(size_t i) override { return stores_.stores.at(i)->store(); }

  executor_test::cpu_shard_stores_t *stores() { return &stores_; }

 private:
  executor_test::cpu_shard_stores_t stores_;
  branch_history_test::memory_branch_history_manager_t history_;
};

}  // namespace table_manager_test
