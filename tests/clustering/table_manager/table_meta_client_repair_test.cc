// The table metadata client's emergency repair: the state it repairs is the newest its servers report, the servers
// that are not connected count as dead, a repair starts a new group on the living servers, and a refused repair or a
// dry run sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "arch/runtime/thread_pool.hpp"
#include "clustering/table_contract/contract_calc_values.hpp"
#include "clustering/table_manager/meta_client_cluster.hpp"

namespace {

using meta_client_test::action_status_t;
using meta_client_test::cluster_t;
using meta_client_test::entry_t;

const uuid_u table_id = contract_test::id(0x71);

multi_table_manager_timestamp_t stamp(microtime_t epoch_time, uint64_t log_index) {
  multi_table_manager_timestamp_t t;
  t.epoch.timestamp = epoch_time;
  t.epoch.id = contract_test::id(0xe1);
  t.log_index = log_index;
  return t;
}

// One shard whose contract (one for each CPU shard) is the one given, in a state whose members are the servers given.
table_raft_state_t state_of(const contract_t &c, const std::set<server_id_t> &members) {
  table_config_and_shards_t config;
  config.config.basic.name = name_string_t::guarantee_valid("t");
  config.config.basic.database = contract_test::id(0xd1);
  config.config.basic.primary_key = "id";
  config.config.shards = {contract_calc_test::shard(c.replicas, {}, *c.replicas.begin())};
  for (const server_id_t &s : members) config.server_names.names[s] = contract_test::name(1, "s");
  table_raft_state_t state = make_initial_table_raft_state(config);
  for (auto &entry : state.contracts) entry.second.second = c;
  uint8_t n = 0x40;
  for (const server_id_t &s : members) state.member_ids[s] = raft_member_id_t(contract_test::id(n++));
  return state;
}

table_status_response_t answer(const table_raft_state_t &state,
                               const std::optional<multi_table_manager_timestamp_t> &timestamp) {
  table_status_response_t response;
  response.raft_state = state;
  response.raft_state_timestamp = timestamp;
  return response;
}

TEST(TableMetaClientRepairTest, RepairsTheNewestStateOrRefusesWithoutSending) {
  run_in_thread_pool(
      [] {
        cluster_t c(2, {{table_id, entry_t(table_basic_config_t(), stamp(5, 0))}});
        c.host(0, table_id, stamp(9, 0));
        c.host(1, table_id, stamp(9, 0));
        const server_id_t here = c[0].id(), there = c[1].id();
        const server_id_t gone = contract_test::server(0x0a);
        // The voters here and gone: one of two living, the quorum is lost.
        const contract_t lost_quorum = contract_calc_test::contract({here, gone}, {here, gone}, std::nullopt, here);
        // Only gone holds the data.
        const contract_t no_replica = contract_calc_test::contract({gone}, {gone}, std::nullopt, gone);
        struct case_t {
          const char *what;
          contract_t newest;
          emergency_repair_mode_t mode;
          bool dry_run;
          bool rollback, erase;
          // Whether the living servers are sent the repaired state.
          bool sent;
        };
        const std::vector<case_t> cases = {
            {"rollback, dry run", lost_quorum, emergency_repair_mode_t::UNSAFE_ROLLBACK, true, true, false, false},
            {"rollback", lost_quorum, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, true, false, true},
            {"erase the mode does not allow", no_replica, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, false, true,
             false},
            {"erase", no_replica, emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false, false, true, true},
            {"nothing to repair", contract_calc_test::contract({here, there}, {here, there}, std::nullopt, here),
             emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false, false, false, false},
        };
        for (const case_t &k : cases) {
          SCOPED_TRACE(k.what);
          // An older state on the other server, which the repair must not take.
          c[0].responses = {{table_id, answer(state_of(k.newest, {here, gone}), stamp(9, 4))}};
          c[1].responses = {{table_id, answer(state_of(lost_quorum, {here, gone}), stamp(9, 2))}};
          const size_t before0 = c[0].actions.size(), before1 = c[1].actions.size();
          signal_timer_t limit(rpc_test::wait_limit_ms);
          table_config_and_shards_t repaired;
          bool rollback = !k.rollback, erase = !k.erase;
          c.client->emergency_repair(table_id, k.mode, k.dry_run, &limit, &repaired, &rollback, &erase);
          EXPECT_EQ(k.rollback, rollback);
          EXPECT_EQ(k.erase, erase);
          EXPECT_EQ(name_string_t::guarantee_valid("t"), repaired.config.basic.name);
          if (!k.sent) {
            EXPECT_EQ(before0, c[0].actions.size());
            EXPECT_EQ(before1, c[1].actions.size());
            continue;
          }
          // The living replica of the repaired state gets it under a later epoch; the server that holds no replica
          // of it gets nothing.
          ASSERT_EQ(before0 + 1, c[0].actions.size());
          const meta_client_test::action_t &action = c[0].actions.back();
          EXPECT_EQ(action_status_t::ACTIVE, action.status);
          EXPECT_TRUE(action.timestamp.epoch.supersedes(stamp(9, 4).epoch));
          ASSERT_TRUE(action.initial_state.has_value());
          EXPECT_EQ(repaired, action.initial_state->snapshot_state.config);
          EXPECT_EQ(before1, c[1].actions.size());
        }
      },
      2);
}

// No answer, or an answer that cannot be ordered, leave nothing to repair from; a state none of whose servers lives
// cannot be handed to anyone.
TEST(TableMetaClientRepairTest, FailsWithoutAStateOrALivingServer) {
  run_in_thread_pool(
      [] {
        cluster_t c(1, {{table_id, entry_t(table_basic_config_t(), stamp(5, 0))}});
        c.host(0, table_id, stamp(9, 0));
        const server_id_t gone = contract_test::server(0x0a);
        const contract_t dead = contract_calc_test::contract({gone}, {gone}, std::nullopt, gone);
        const std::vector<std::pair<const char *, std::map<uuid_u, table_status_response_t>>> cases = {
            {"no answer", {}},
            {"a state without its timestamp", {{table_id, answer(state_of(dead, {c[0].id(), gone}), std::nullopt)}}},
            {"no living member", {{table_id, answer(state_of(dead, {gone}), stamp(9, 1))}}},
        };
        for (const auto &[what, responses] : cases) {
          SCOPED_TRACE(what);
          c[0].responses = responses;
          signal_timer_t limit(rpc_test::wait_limit_ms);
          table_config_and_shards_t repaired;
          bool rollback = false, erase = false;
          EXPECT_THROW(c.client->emergency_repair(table_id, emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false,
                                                  &limit, &repaired, &rollback, &erase),
                       failed_table_op_exc_t);
          EXPECT_TRUE(c[0].actions.empty());
        }
      },
      2);
}

}  // namespace
