#pragma once
// Test helper: a table's contract executor on a server, over real stores of its CPU shards (at the zero version, as
// a new table's are made) with the real primary execution, driven by Raft states the test sets: contracts that
// name the server primary, with the branches of their primaries registered when the test says so; and waits for
// the acks and the query cards the executions publish.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "contract/cpu_sharding.hpp"
#include "contract/executor/executor.hpp"
#include "contract/executor/executor_test_util.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "perfmon/core.hpp"
#include "replication/replication_fixture.hpp"
#include "replication/version_blob.hpp"
#include "rpc/test_cluster.hpp"

namespace executor_test {

typedef std::map<uuid_u, table_query_bcard_t> query_card_map_t;

class table_executor_t : public cpu_shard_stores_t {
 public:
  // One contract of a state, and the need-branch ack whose branch is registered over its region (none: no branch).
  struct entry_t {
    contract_id_t id;
    region_t region;
    contract_t contract;
    std::optional<contract_ack_t> registered;
  };

  table_executor_t(serializer_test::disk_env_t *env, mailbox_manager_t *manager, const server_id_t &me)
      : cpu_shard_stores_t(env), manager_(manager), me_(me) {
    for (auto &store : stores)
      store->write_metainfo(version_metainfo(store->store()->get_region(), version_t::zero()));
  }
  ~table_executor_t() { executor.reset(); }

  const server_id_t &me() const { return me_; }

  // A contract whose primary is this server, with these voters (and replicas).
  contract_t contract(const std::set<server_id_t> &voters, std::optional<server_id_t> hand_over = std::nullopt,
                      std::optional<std::set<server_id_t>> temp_voters = std::nullopt) const {
    contract_t c;
    c.replicas = voters;
    c.replicas.insert(me_);
    c.voters = voters;
    c.temp_voters = temp_voters;
    c.primary = contract_t::primary_t{me_, hand_over};
    return c;
  }

  void set_state(const std::vector<entry_t> &entries) {
    table_raft_state_t state;
    for (const entry_t &e : entries) {
      state.contracts[e.id] = std::make_pair(e.region, e.contract);
      if (e.registered) {
        state.current_branches.update(e.region, *e.registered->branch);
        for (const auto &branch : e.registered->branch_history.branches)
          state.branch_history.branches.insert(branch);
      }
    }
    raft_state.set_value(state);
  }

  void start() {
    executor = std::make_unique<contract_executor_t>(
        me_, manager_, raft_state.get_watchable().get(), &all_execution_bcards, views, &history, nullptr, nullptr,
        &perfmons,
        execution_kinds_t([](const execution_t::context_t *, execution_t::params_t *, const contract_id_t &,
                             const table_raft_state_t &, const branch_id_t &) -> std::unique_ptr<execution_t> {
          ADD_FAILURE() << "no contract of these tests makes this server a secondary";
          return nullptr;
        }));
  }

  contract_ack_t wait_for_ack(const contract_id_t &id, contract_ack_t::state_t state) {
    rpc_test::wait_for_key(
        executor->get_acks(), std::make_pair(me_, id),
        [&](const contract_ack_t *ack) { return ack != nullptr && ack->state == state; }, "the ack");
    return *executor->get_acks()->get_key(std::make_pair(me_, id));
  }

  // Once the executor's query cards satisfy the predicate.
  template <class predicate_t>
  void wait_for_cards(const predicate_t &predicate, const char *what) {
    cond_t satisfied;
    auto check = [&]() {
      if (!satisfied.is_pulsed() && predicate(executor->get_local_query_bcards()->get_all()))
        satisfied.pulse();
    };
    watchable_map_t<uuid_u, table_query_bcard_t>::all_keys_subscription_t subscription(
        executor->get_local_query_bcards(), [&](const uuid_u &, const table_query_bcard_t *) { check(); },
        initial_call_t::NO);
    check();
    rpc_test::wait_for(&satisfied, what);
  }

  // The cards with a primary, once there are `count` of them.
  std::vector<table_query_bcard_t> primary_cards(size_t count) {
    auto primaries = [](const query_card_map_t &cards) {
      std::vector<table_query_bcard_t> out;
      for (const auto &entry : cards)
        if (entry.second.primary)
          out.push_back(entry.second);
      return out;
    };
    wait_for_cards([&](const query_card_map_t &cards) { return primaries(cards).size() >= count; },
                   "the primary query cards");
    return primaries(executor->get_local_query_bcards()->get_all());
  }

  watchable_variable_t<table_raft_state_t> raft_state;
  watchable_map_var_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> all_execution_bcards;
  replication_test::memory_branch_history_manager_t history;
  perfmon_collection_t perfmons;
  std::unique_ptr<contract_executor_t> executor;

 private:
  mailbox_manager_t *const manager_;
  const server_id_t me_;
};

}  // namespace executor_test
