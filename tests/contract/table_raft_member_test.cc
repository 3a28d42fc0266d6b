// A table's Raft state as the replicated state of a Raft member: the only voter of a new table elects itself, and
// the changes it commits reach its committed state, its latest state and its stored log alike.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "contract/contract_metadata.hpp"
#include "contract/contract_test_values.hpp"
#include "contract/lone_raft_network.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/timing.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/raft_member.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace table_raft_member_test {

using contract_test::id;
using contract_test::name;
using contract_test::server;
using change_t = table_raft_state_t::change_t;
using member_t = raft_member_t<table_raft_state_t>;

// Starts a single-voter member on a network that delivers nothing, waits until it accepts changes,
// and proposes two changes in turn. The expected state comes from applying the same changes
// directly to the initial state. It is then compared with the member's committed state, its latest
// state, and a replay of what the storage holds. The interruptor is a signal that nothing here
// pulses, so taking the proposal lock is not cut short.
const cond_t no_interruptor;

TEST(TableRaftMemberTest, TheOnlyVoterOfANewTableCommitsItsChanges) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        const table_raft_state_t initial =
            make_initial_table_raft_state(contract_test::one_server_config(server(0xa0)));
        const raft_member_id_t self = initial.member_ids.at(server(0xa0));
        raft_config_t voters;
        // With one voter the majority is one, so both the election and the commits can succeed
        // although every send_rpc returns false.
        voters.voting_members = {self};
        raft_test::memory_raft_storage_t<table_raft_state_t> storage(
            make_initial_raft_persistent_state(initial, voters));
        contract_test::lone_raft_network_t network;
        network.peers.set_key(self, std::nullopt);
        member_t member(self, &storage, &network, "Table t", raft_start_election_immediately_t::YES);
        {
          // Only a Raft leader can take proposals, so the test waits for the election first; the
          // timer bounds that wait.
          signal_timer_t limit(20000);
          member.get_readiness_for_change()->run_until_satisfied([](bool r) { return r; }, &limit);
        }

        // Replace one contract and rename the server in one go.
        change_t::new_contracts_t replace;
        const auto old_contract = *initial.contracts.begin();
        replace.removed_contracts = {old_contract.first};
        contract_t changed = old_contract.second.second;
        // Dropping the primary makes the new contract differ from the removed one, while its
        // region stays the same, so the table remains covered.
        changed.primary.reset();
        replace.added_contracts[id(0x01)] = {old_contract.second.first, changed};
        change_t::new_server_names_t rename;
        rename.config_names.names[server(0xa0)] = name(2, "b");
        rename.state_names.names[server(0xa0)] = name(2, "b");
        for (const change_t &change : {change_t(replace), change_t(rename)}) {
          // The lock lives for one pass of the loop, so it is released before the next change asks
          // for it.
          member_t::proposal_lock_t lock(&member, &no_interruptor);
          std::unique_ptr<member_t::proposal_token_t> token = member.propose_change_internal(&lock, change);
          ASSERT_NE(token, nullptr);
          bool committed = false;
          // The result is asked for without waiting: the sole voter's own log write is already a
          // majority when the proposal returns.
          ASSERT_TRUE(token->try_get_result(&committed));
          EXPECT_TRUE(committed);
        }

        table_raft_state_t expected = initial;
        expected.apply_change(change_t(replace));
        expected.apply_change(change_t(rename));
        EXPECT_EQ(expected.contracts.at(id(0x01)).second, changed);
        EXPECT_EQ(expected.server_names.names.at(server(0xa0)), name(2, "b"));
        EXPECT_EQ(member.get_committed_state()->get().state, expected);
        EXPECT_EQ(member.get_latest_state()->get().state, expected);
        table_raft_state_t replayed = storage.state.snapshot_state;
        for (const auto &entry : storage.state.log.entries) {
          // Raft logs can hold entries that carry no change, such as a new leader's no-op; these
          // leave the table state as it is.
          if (entry.change.has_value())
            replayed.apply_change(*entry.change);
        }
        EXPECT_EQ(replayed, expected);
      },
      1);
}

}  // namespace table_raft_member_test
}  // namespace
