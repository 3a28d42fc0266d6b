#pragma once
// What the tests of the replicas on real stores share: a store on a temporary file with a running cluster node and
// its mailbox manager beside it, and a branch history kept in memory.

#include <set>

#include "replication/memory_branch_history.hpp"
#include "replication/version_blob.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace replication_test {

using branch_history_test::memory_branch_history_manager_t;

// The store, the node and the history of one test; made inside serializer_test::run_with_disk.
class replication_env_t {
 public:
  explicit replication_env_t(serializer_test::disk_env_t *env)
      : manager(&node.cluster, 'M'), running_(&node), store(env) {}

  // A new branch, with the whole store at its version of the timestamp.
  branch_id_t start_branch(uint64_t timestamp) {
    const branch_id_t branch = generate_uuid();
    store.write_metainfo(version_metainfo(region_t::universe(), version_t(branch, state_timestamp_t{timestamp})));
    return branch;
  }

  // The store's metainfo over its whole region.
  region_map_t<binary_blob_t> metainfo() { return store.read_metainfo(region_t::universe()); }

  // The row stored under the id, or null.
  ql::datum_t stored(const std::string &id) {
    read_response_t response;
    store.read(shard_store_test::point_read(id), &response);
    return std::get<point_read_response_t>(response.response).data;
  }

  rpc_test::test_node_t node;
  mailbox_manager_t manager;

 private:
  rpc_test::running_t running_;

 public:
  shard_store_test::store_env_t store;
  memory_branch_history_manager_t history;
};

}  // namespace replication_test
