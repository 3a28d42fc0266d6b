#pragma once
// contract_executor_t: makes this server do what the contracts of a table's committed Raft state ask of it. It runs
// one execution per contract (primary, secondary or erase, by this server's place in the contract) over the CPU
// shard's store, keyed so that an execution lives while its key stays wanted, and publishes the executions' acks
// under (this server, contract id), the cards of its primaries and the query cards of its executions. Once every
// contract has its execution and every execution has said what it needs of the branch history, the branches that
// none of them needs are removed from the local history.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "btree/nodes/key_range.hpp"
#include "contract/executor/execution_key.hpp"
#include "contract/executor/execution_kinds.hpp"
#include "contract/executor/store_subview.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "base/containers/range_map.hpp"
#include "runtime/threading.hpp"

class contract_executor_t : public home_thread_mixin_t {
 public:
  // all_execution_bcards holds the primaries' cards of every server of the table as the table manager receives
  // them; stores holds the table's store of each CPU shard, in shard order, and branch_history_manager the table's
  // local branch history. The first update pass starts on a coroutine of its own.
  contract_executor_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                      watchable_t<table_raft_state_t> *raft_state,
                      watchable_map_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t>
                          *all_execution_bcards,
                      const std::vector<store_view_t *> &stores, branch_history_manager_t *branch_history_manager,
                      backfill_throttler_t *backfill_throttler,
                      backfill_progress_tracker_t *backfill_progress_tracker, perfmon_collection_t *perfmons,
                      const execution_kinds_t &kinds);
  // Stops watching the state, stops the passes and destroys every execution, waiting for each.
  ~contract_executor_t();
  contract_executor_t(const contract_executor_t &) = delete;
  contract_executor_t &operator=(const contract_executor_t &) = delete;

  watchable_map_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> *get_acks() { return &acks; }
  // The cards of this server's primaries, which the table manager carries to the other servers.
  watchable_map_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> *get_local_execution_bcards() {
    return &local_execution_bcards;
  }
  // The query cards of this server's executions, which the multi-table manager publishes under the table's id.
  watchable_map_t<uuid_u, table_query_bcard_t> *get_local_query_bcards() { return &local_query_bcards; }

  // Over the whole key space: for the key ranges of the contracts that make this server a replica, what the acks
  // of their executions say (nothing acked yet: transitioning).
  range_map_t<key_range_t::right_bound_t, shard_replica_status_t> get_shard_status();

 private:
  class execution_wrapper_t;

  // Both passes hold the executions lock for writing; null when interrupted while waiting for it.
  std::unique_ptr<rwlock_acq_t> lock_executions(const signal_t *interruptor);
  void update_pass(const signal_t *interruptor);
  void gc_pass(const signal_t *interruptor);

  const server_id_t server_id;
  const std::unique_ptr<watchable_t<table_raft_state_t>> raft_state;
  const std::vector<store_view_t *> stores;
  perfmon_collection_t *const perfmons;
  const execution_kinds_t kinds;
  watchable_map_var_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> acks;
  watchable_map_var_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> local_execution_bcards;
  watchable_map_var_t<uuid_u, table_query_bcard_t> local_query_bcards;
  const execution_t::context_t context;
  std::map<execution_key_t, std::unique_ptr<execution_wrapper_t>> executions;
  rwlock_t executions_lock;
  int32_t name_counter = 0;
  pump_coro_t update_pump;
  pump_coro_t gc_pump;
  watchable_subscription_t state_subscription;
};
