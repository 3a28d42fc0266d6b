// The contract coordinator on the only voter of a table's Raft group: configuration changes become contracts, member
// ids and a Raft configuration; acknowledgements move contracts on; readiness; a member that is not leader yet;
// acknowledgements that cannot be read; destruction while the pumps wait.

#include "contract/coordinator/coordinator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "contract/contract_calc_values.hpp"
#include "contract/lone_raft_network.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/timing.hpp"
#include "raft/memory_raft_storage.hpp"
#include "replication/test_branches.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace coordinator_test {

using namespace contract_calc_test;
using member_t = raft_member_t<table_raft_state_t>;
using state_and_config_t = member_t::state_and_config_t;

const cond_t no_interruptor;
const branch_id_t X = branch_test::branch(0x10);

// Waits for a condition; fails the test when it does not come within the limit.
constexpr int64_t wait_limit_ms = 30000;

typedef watchable_map_var_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> ack_map_var_t;

// A table whose only voter is A, elected at once unless told otherwise, with other voters that never answer.
class lone_table_t {
 public:
  explicit lone_table_t(raft_start_election_immediately_t start = raft_start_election_immediately_t::YES,
                        const std::set<raft_member_id_t> &absent_voters = {})
      : initial(make_initial_table_raft_state(contract_test::one_server_config(A))),
        self(initial.member_ids.at(A)),
        storage(make_initial_raft_persistent_state(initial, voters(absent_voters))) {
    network.peers.set_key(self, std::nullopt);
    member = std::make_unique<member_t>(self, &storage, &network, "", start);
  }

  raft_config_t voters(const std::set<raft_member_id_t> &absent) const {
    raft_config_t c;
    c.voting_members = absent;
    c.voting_members.insert(self);
    return c;
  }

  // False when the latest state did not come to satisfy the predicate in time.
  [[nodiscard]] bool wait_for(const std::function<bool(const state_and_config_t &)> &pred) {
    signal_timer_t limit(wait_limit_ms);
    try {
      member->get_latest_state()->run_until_satisfied(pred, &limit);
      return true;
    } catch (const interrupted_exc_t &) {
      return false;
    }
  }

  // Every contract of the latest state acknowledged by A as the function says.
  void ack_all(const std::function<contract_ack_t(const region_t &)> &fn) {
    member->get_latest_state()->apply_read([&](const state_and_config_t *sc) {
      for (const auto &[cid, rc] : sc->state.contracts) acks.set_key({A, cid}, fn(rc.first));
    });
  }

  table_raft_state_t initial;
  raft_member_id_t self;
  raft_test::memory_raft_storage_t<table_raft_state_t> storage;
  contract_test::lone_raft_network_t network;
  std::unique_ptr<member_t> member;
  ack_map_var_t acks;
  connections_var_t connections;
};

contract_ack_t need_branch(const region_t &r) {
  contract_ack_t a(st::primary_need_branch);
  a.version = region_map_t<version_t>(r, version_t::zero());
  a.branch = X;
  a.branch_history.branches[X] = born_from(version_t::zero(), 0);
  return a;
}

contract_ack_t ready_on_x(const region_t &r) {
  contract_ack_t a(st::primary_ready);
  a.version = region_map_t<version_t>(r, version_t(X, state_timestamp_t{4}));
  return a;
}

bool on_x_everywhere(const state_and_config_t &sc) {
  return sc.state.current_branches == region_map_t<branch_id_t>(region_t::universe(), X);
}

// Every part of the region is on the branch.
bool all_on(const region_map_t<branch_id_t> &branches, const region_t &region, const branch_id_t &b) {
  bool all = true;
  branches.visit(region, [&](const region_t &, const branch_id_t &value) { all = all && value == b; });
  return all;
}

servers_t replicas_of_all(const table_raft_state_t &state) {
  servers_t out;
  for (const auto &[cid, rc] : state.contracts) out.insert(rc.second.replicas.begin(), rc.second.replicas.end());
  return out;
}

TEST(ContractCoordinatorTest, AcknowledgementsMoveContractsOnAndReplicasBecomeReady) {
  run_in_thread_pool(
      [] {
        lone_table_t table;
        contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
        EXPECT_FALSE(coordinator.check_all_replicas_ready_fast());

        // A asks for a branch for every contract: the branch is registered with its birth certificate.
        table.ack_all(need_branch);
        ASSERT_TRUE(table.wait_for(on_x_everywhere));
        table.member->get_latest_state()->apply_read([&](const state_and_config_t *sc) {
          EXPECT_EQ(sc->state.branch_history.branches.count(X), 1u);
          EXPECT_EQ(sc->state.contracts, table.initial.contracts);
        });
        EXPECT_FALSE(coordinator.check_all_replicas_ready_fast());
        EXPECT_FALSE(coordinator.check_all_replicas_ready(&no_interruptor));

        // Once A is a ready primary, the table is ready, and the confirmed check commits a no-op entry.
        table.ack_all(ready_on_x);
        EXPECT_TRUE(coordinator.check_all_replicas_ready_fast());
        const uint64_t before = table.member->get_committed_state()->get().log_index;
        EXPECT_TRUE(coordinator.check_all_replicas_ready(&no_interruptor));
        EXPECT_EQ(table.member->get_committed_state()->get().log_index, before + 1);
      },
      1);
}

TEST(ContractCoordinatorTest, AConfigurationChangeBecomesContractsMemberIdsAndARaftConfiguration) {
  run_in_thread_pool(
      [] {
        lone_table_t table;
        contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
        table.ack_all(need_branch);
        ASSERT_TRUE(table.wait_for(on_x_everywhere));
        table.ack_all(ready_on_x);

        // Changing nothing proposes nothing and answers the latest index.
        const uint64_t latest = table.member->get_latest_state()->get().log_index;
        EXPECT_EQ(coordinator.change_config([](table_config_and_shards_t *) {}, &no_interruptor), latest);
        EXPECT_EQ(table.member->get_latest_state()->get().log_index, latest);

        // B joins as a replica that does not vote: it becomes a replica of every contract, gets its name and a
        // member id, and follows the log without voting.
        const std::optional<uint64_t> added = coordinator.change_config(
            [](table_config_and_shards_t *config) {
              config->config.shards[0].all_replicas.insert(B);
              config->config.shards[0].nonvoting_replicas.insert(B);
              config->server_names.names[B] = contract_test::name(1, "b");
            },
            &no_interruptor);
        ASSERT_TRUE(added.has_value());
        EXPECT_EQ(*added, latest + 1);
        EXPECT_GE(table.member->get_committed_state()->get().log_index, *added);
        ASSERT_TRUE(table.wait_for([&](const state_and_config_t &sc) {
          if (replicas_of_all(sc.state) != servers_t{A, B} || sc.state.member_ids.count(B) == 0 ||
              sc.config.is_joint_consensus())
            return false;
          raft_config_t expected;
          expected.voting_members = {table.self};
          expected.non_voting_members = {sc.state.member_ids.at(B)};
          return sc.config.config == expected;
        }));
        table.member->get_latest_state()->apply_read([&](const state_and_config_t *sc) {
          EXPECT_EQ(sc->state.server_names.names.count(B), 1u);
          EXPECT_EQ(sc->state.member_ids.at(A), table.self);
          for (const auto &[cid, rc] : sc->state.contracts) EXPECT_EQ(rc.second.voters, servers_t{A});
        });

        // B leaves again: its contracts, its place in the Raft group, then its member id and its name go.
        ASSERT_TRUE(coordinator
                        .change_config(
                            [](table_config_and_shards_t *config) {
                              config->config.shards[0].all_replicas.erase(B);
                              config->config.shards[0].nonvoting_replicas.erase(B);
                              config->server_names.names.erase(B);
                            },
                            &no_interruptor)
                        .has_value());
        table.ack_all(ready_on_x);
        ASSERT_TRUE(table.wait_for([&](const state_and_config_t &sc) {
          return replicas_of_all(sc.state) == servers_t{A} && sc.state.member_ids.count(B) == 0 &&
                 !sc.config.is_joint_consensus() && sc.config.config == table.voters({});
        }));
        table.member->get_latest_state()->apply_read(
            [&](const state_and_config_t *sc) { EXPECT_EQ(sc->state.server_names.names.count(B), 0u); });
      },
      1);
}

TEST(ContractCoordinatorTest, AMemberNotYetLeaderRefusesAndTheWorkIsDoneOnceItLeads) {
  run_in_thread_pool(
      [] {
        lone_table_t table(raft_start_election_immediately_t::NO);
        contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
        table.ack_all(need_branch);
        const std::optional<uint64_t> refused = coordinator.change_config(
            [](table_config_and_shards_t *config) { config->config.write_acks = write_acks_t::MAJORITY; },
            &no_interruptor);
        EXPECT_FALSE(refused.has_value());
        // The member elects itself when its watchdog finds no leader; the acks that came before are acted on.
        ASSERT_TRUE(table.wait_for(on_x_everywhere));
      },
      1);
}

TEST(ContractCoordinatorTest, OnlyAcknowledgementsThatCanBeReadAndAreStillThereCount) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        lone_table_t table;
        contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
        ASSERT_GE(table.initial.contracts.size(), 2u);
        auto it = table.initial.contracts.begin();
        const std::pair<contract_id_t, region_t> unreadable(it->first, it->second.first);
        ++it;
        const std::pair<contract_id_t, region_t> withdrawn(it->first, it->second.first);
        table.ack_all(need_branch);
        // One contract's ack names a version outside its region and a branch with no birth certificate; another
        // contract's ack is withdrawn before the calculation; a third ack is for a contract the table does not have.
        contract_ack_t bad(st::primary_need_branch);
        bad.version = region_map_t<version_t>(region_t::universe(), version_t::zero());
        bad.branch = branch_test::branch(0x77);
        table.acks.set_key({A, unreadable.first}, bad);
        table.acks.delete_key({A, withdrawn.first});
        table.acks.set_key({A, contract_test::id(0x99)}, need_branch(region_t::universe()));
        ASSERT_TRUE(table.wait_for([&](const state_and_config_t &sc) {
          bool others = true;
          for (const auto &[cid, rc] : sc.state.contracts) {
            if (cid != unreadable.first && cid != withdrawn.first)
              others = others && all_on(sc.state.current_branches, rc.first, X);
          }
          return others;
        }));
        table.member->get_latest_state()->apply_read([&](const state_and_config_t *sc) {
          EXPECT_EQ(sc->state.contracts, table.initial.contracts);
          EXPECT_TRUE(all_on(sc->state.current_branches, unreadable.second, nil_uuid()));
          EXPECT_TRUE(all_on(sc->state.current_branches, withdrawn.second, nil_uuid()));
        });
        bool logged = false;
        for (const auto &line : log.lines)
          logged = logged || line.second.find("Ignored the acknowledgement of contract " +
                                              uuid_to_str(unreadable.first)) != std::string::npos;
        EXPECT_TRUE(logged);
      },
      1);
}

TEST(ContractCoordinatorTest, DestructionInterruptsThePumpsAndWaitsForThem) {
  run_in_thread_pool(
      [] {
        {
          // A second voter that never answers: the member never leads, so nothing can be proposed.
          lone_table_t table(raft_start_election_immediately_t::YES, {raft_member_id_t(contract_test::id(0x33))});
          {
            contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
            table.ack_all(need_branch);
            table.connections.set_key({A, A}, empty_value_t());
            EXPECT_FALSE(
                coordinator
                    .change_config(
                        [](table_config_and_shards_t *config) { config->config.write_acks = write_acks_t::MAJORITY; },
                        &no_interruptor)
                    .has_value());
            EXPECT_FALSE(coordinator.check_all_replicas_ready(&no_interruptor));
          }
          // Changes after the coordinator is gone reach no one.
          table.ack_all(ready_on_x);
          table.connections.delete_key({A, A});
          EXPECT_EQ(table.member->get_latest_state()->get().state, table.initial);
        }
        {
          // A leader whose change lock the test holds: the pump, pausing or in line for the lock, is interrupted
          // and the coordinator goes without the lock and without proposing.
          lone_table_t table;
          {
            signal_timer_t limit(wait_limit_ms);
            table.member->get_readiness_for_change()->run_until_satisfied([](bool r) { return r; }, &limit);
          }
          member_t::proposal_lock_t held(table.member.get(), &no_interruptor);
          const uint64_t index = table.member->get_latest_state()->get().log_index;
          {
            contract_coordinator_t coordinator(table.member.get(), &table.acks, &table.connections);
            table.ack_all(need_branch);
          }
          EXPECT_EQ(table.member->get_latest_state()->get().log_index, index);
          EXPECT_EQ(table.member->get_latest_state()->get().state, table.initial);
        }
      },
      1);
}

}  // namespace coordinator_test
}  // namespace
