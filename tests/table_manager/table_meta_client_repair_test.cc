// The table metadata client's emergency repair: the state it repairs is the best server's, the member servers that
// the server configuration client has no peer for count as dead, a repair starts a new group on the living servers
// under an epoch later than the one of this server's map, and a refused repair or a dry run sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "contract/contract_calc_values.hpp"
#include "runtime/thread_pool.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_meta_client_repair_test {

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

table_status_response_t answer(const table_raft_state_t &state) {
  table_status_response_t response;
  response.raft_state = state;
  return response;
}

struct outcome_t {
  table_config_and_shards_t repaired;
  bool rollback = false, erase = false;
};

// Each flag starts as the opposite of what the test expects, so that one left unset shows.
outcome_t repair(cluster_t *c, emergency_repair_mode_t mode, bool dry_run, bool expect_rollback, bool expect_erase) {
  signal_timer_t limit(rpc_test::wait_limit_ms);
  outcome_t out;
  out.rollback = !expect_rollback;
  out.erase = !expect_erase;
  c->client->emergency_repair(table_id, mode, dry_run, &limit, &out.repaired, &out.rollback, &out.erase);
  return out;
}

TEST(TableMetaClientRepairTest, RepairsTheBestServersStateOrRefusesWithoutSending) {
  run_in_thread_pool(
      [] {
        cluster_t c(2, {{table_id, entry_t(table_basic_config_t(), stamp(5, 0))}});
        // The other server's card is the better one.
        c.host(0, table_id, stamp(9, 2));
        c.host(1, table_id, stamp(9, 4));
        const server_id_t here = c[0].id();
        const server_id_t gone = contract_test::server(0x0a);
        // The voters here and gone: one of two living, the quorum is lost.
        const contract_t lost_quorum = contract_calc_test::contract({here, gone}, {here, gone}, std::nullopt, here);
        // Only gone holds the data.
        const contract_t no_replica = contract_calc_test::contract({gone}, {gone}, std::nullopt, gone);
        const contract_t healthy = contract_calc_test::contract({here}, {here}, std::nullopt, here);
        struct case_t {
          const char *what;
          contract_t best;
          emergency_repair_mode_t mode;
          bool dry_run;
          bool rollback, erase;
          // Whether the living replica is sent the repaired state.
          bool sent;
        };
        const std::vector<case_t> cases = {
            {"rollback, dry run", lost_quorum, emergency_repair_mode_t::UNSAFE_ROLLBACK, true, true, false, false},
            {"rollback", lost_quorum, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, true, false, true},
            {"erase the mode does not allow", no_replica, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, false, true,
             false},
            {"erase", no_replica, emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false, false, true, true},
            {"nothing to repair", healthy, emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false, false, false,
             false},
            {"recommit of a healthy table", healthy, emergency_repair_mode_t::DEBUG_RECOMMIT, false, false, false,
             true},
        };
        for (const case_t &k : cases) {
          SCOPED_TRACE(k.what);
          c[1].responses = {{table_id, answer(state_of(k.best, {here, gone}))}};
          // The server with the worse card would answer a state that always needs a rollback; it is not asked.
          c[0].responses = {{table_id, answer(state_of(lost_quorum, {here, gone}))}};
          const size_t asked0 = c[0].status_requests.size(), asked1 = c[1].status_requests.size();
          const size_t before0 = c[0].actions.size(), before1 = c[1].actions.size();
          const std::optional<entry_t> known = c.configs.get_key(table_id);
          const outcome_t out = repair(&c, k.mode, k.dry_run, k.rollback, k.erase);
          EXPECT_EQ(k.rollback, out.rollback);
          EXPECT_EQ(k.erase, out.erase);
          EXPECT_EQ(name_string_t::guarantee_valid("t"), out.repaired.config.basic.name);
          EXPECT_EQ(asked0, c[0].status_requests.size());
          ASSERT_EQ(asked1 + 1, c[1].status_requests.size());
          const table_status_request_t &request = c[1].status_requests.back().second;
          EXPECT_TRUE(request.want_raft_state);
          EXPECT_FALSE(request.want_config || request.want_sindexes || request.want_contract_acks ||
                       request.want_shard_status || request.want_all_replicas_ready);
          if (!k.sent) {
            EXPECT_EQ(before0, c[0].actions.size());
            EXPECT_EQ(before1, c[1].actions.size());
            continue;
          }
          // The living replica of the repaired state gets it under an epoch later than the one this server knew;
          // the server that holds no replica of it gets nothing.
          ASSERT_EQ(before0 + 1, c[0].actions.size());
          const meta_client_test::action_t &action = c[0].actions.back();
          EXPECT_EQ(action_status_t::ACTIVE, action.status);
          ASSERT_TRUE(known.has_value());
          EXPECT_TRUE(action.timestamp.epoch.supersedes(known->second.epoch));
          EXPECT_EQ(0u, action.timestamp.log_index);
          ASSERT_TRUE(action.initial_state.has_value());
          EXPECT_EQ(out.repaired, action.initial_state->snapshot_state.config);
          EXPECT_EQ(before1, c[1].actions.size());
        }
      },
      2);
}

// A member is living exactly when the server configuration client has a peer for it, whatever the directory of
// managers holds.
TEST(TableMetaClientRepairTest, DeadServersAreTheMembersWithoutAConnectedPeer) {
  run_in_thread_pool(
      [] {
        cluster_t c(2, {{table_id, entry_t(table_basic_config_t(), stamp(5, 0))}});
        c.host(0, table_id, stamp(9, 0));
        const server_id_t here = c[0].id(), there = c[1].id();
        const server_id_t elsewhere = contract_test::server(0x0b);
        struct case_t {
          const char *what;
          contract_t contract;
          std::function<void()> change_peers;
          bool rollback;
        };
        const std::vector<case_t> cases = {
            {"both voters connected", contract_calc_test::contract({here, there}, {here, there}, std::nullopt, here),
             [] {}, false},
            {"a voter with a manager card but no peer",
             contract_calc_test::contract({here, there}, {here, there}, std::nullopt, here),
             [&] { c.server_configs.peers.delete_key(there); }, true},
            {"a voter with a peer but no manager card",
             contract_calc_test::contract({here, elsewhere}, {here, elsewhere}, std::nullopt, here),
             [&] { c.server_configs.peers.set_key(elsewhere, c[1].peer()); }, false},
        };
        for (const case_t &k : cases) {
          SCOPED_TRACE(k.what);
          c.server_configs.peers.set_key(here, c[0].peer());
          c.server_configs.peers.set_key(there, c[1].peer());
          c.server_configs.peers.delete_key(elsewhere);
          k.change_peers();
          c[0].responses = {{table_id, answer(state_of(k.contract, {here, there, elsewhere}))}};
          const outcome_t out = repair(&c, emergency_repair_mode_t::UNSAFE_ROLLBACK, true, k.rollback, false);
          EXPECT_EQ(k.rollback, out.rollback);
          EXPECT_FALSE(out.erase);
        }
        EXPECT_TRUE(c[0].actions.empty());
        EXPECT_TRUE(c[1].actions.empty());
      },
      2);
}

// The new epoch follows the table's entry in this server's map, not the answering server's; without an entry only a
// dry run can go ahead.
TEST(TableMetaClientRepairTest, TheNewEpochFollowsThisServersEntry) {
  run_in_thread_pool(
      [] {
        // An epoch far ahead of the clock, which the new one can supersede only by counting up from it.
        const microtime_t ahead = current_microtime() + 3600ull * 1000 * 1000;
        cluster_t c(1, {{table_id, entry_t(table_basic_config_t(), stamp(ahead, 0))}});
        c.host(0, table_id, stamp(9, 3));
        const server_id_t here = c[0].id(), gone = contract_test::server(0x0a);
        c[0].responses = {
            {table_id, answer(state_of(contract_calc_test::contract({here, gone}, {here, gone}, std::nullopt, here),
                                       {here, gone}))}};
        repair(&c, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, true, false);
        ASSERT_EQ(1u, c[0].actions.size());
        EXPECT_EQ(ahead + 1, c[0].actions[0].timestamp.epoch.timestamp);
        EXPECT_NE(contract_test::id(0xe1), c[0].actions[0].timestamp.epoch.id);

        // The table gone from this server's map (dropped meanwhile) while a server still answers for it.
        c.configs.delete_key(table_id);
        const outcome_t dry = repair(&c, emergency_repair_mode_t::UNSAFE_ROLLBACK, true, true, false);
        EXPECT_TRUE(dry.rollback);
        signal_timer_t limit(rpc_test::wait_limit_ms);
        outcome_t out;
        EXPECT_THROW(c.client->emergency_repair(table_id, emergency_repair_mode_t::UNSAFE_ROLLBACK, false, &limit,
                                                &out.repaired, &out.rollback, &out.erase),
                     no_such_table_exc_t);
        EXPECT_EQ(1u, c[0].actions.size());
      },
      2);
}

// No answer, or an answer without a state, leave nothing to repair from; a state none of whose servers lives cannot
// be handed to anyone. Nothing is sent.
TEST(TableMetaClientRepairTest, FailsWithoutAStateOrALivingServer) {
  run_in_thread_pool(
      [] {
        const uuid_u unknown = contract_test::id(0x72);
        cluster_t c(1, {{table_id, entry_t(table_basic_config_t(), stamp(5, 0))}});
        c.host(0, table_id, stamp(9, 0));
        const server_id_t gone = contract_test::server(0x0a);
        const contract_t dead = contract_calc_test::contract({gone}, {gone}, std::nullopt, gone);
        struct case_t {
          const char *what;
          uuid_u table;
          std::map<uuid_u, table_status_response_t> responses;
          std::string error;
        };
        const std::vector<case_t> cases = {
            {"no answer", table_id, {}, failed_table_op_exc_t().what()},
            {"no answer for a table this server does not know", unknown, {}, no_such_table_exc_t().what()},
            {"an answer without a state",
             table_id,
             {{table_id, table_status_response_t()}},
             failed_table_op_exc_t().what()},
            {"no living member",
             table_id,
             {{table_id, answer(state_of(dead, {gone}))}},
             failed_table_op_exc_t().what()},
        };
        for (const case_t &k : cases) {
          SCOPED_TRACE(k.what);
          c[0].responses = k.responses;
          signal_timer_t limit(rpc_test::wait_limit_ms);
          outcome_t out;
          std::string error;
          try {
            c.client->emergency_repair(k.table, emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE, false, &limit,
                                       &out.repaired, &out.rollback, &out.erase);
          } catch (const std::runtime_error &e) {
            error = e.what();
          }
          EXPECT_EQ(k.error, error);
          EXPECT_TRUE(c[0].actions.empty());
        }
      },
      2);
}

}  // namespace table_meta_client_repair_test
}  // namespace
