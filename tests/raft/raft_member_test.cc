// A Raft member over a storage in memory and a network that is a map the test writes: building from a stored log,
// electing itself as the only voter, committing proposals, snapshots, a configuration change through its joint
// stage, losing quorum, and refusing messages from leaders that cannot be true.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raft/raft_member_support.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace raft_member_test {

using namespace raft_test;

// Writes a stored state by hand and checks that construction alone rebuilds two views of it. The
// committed view replays the log onto the snapshot up to the stored commit index; the latest view
// replays it to the end of the log.
TEST(RaftMemberTest, BuiltFromTheStoredSnapshotAndLog) {
  run_in_thread_pool(
      [] {
        raft_persistent_state_t<test_state_t> ps = group_of({self});
        ps.current_term = 2;
        ps.snapshot_state.values = {1};
        // The snapshot covers indexes 1 and 2, so the appends below land at 3 (value 5), 4 (the
        // configuration) and 5 (value 6).
        ps.log.prev_index = 2;
        ps.log.prev_term = 1;
        ps.log.append(regular(2, 5));
        raft_log_entry_t<test_state_t> config;
        config.type = raft_log_entry_type_t::config;
        config.term = 2;
        config.config.emplace().config.voting_members = {self, other};
        ps.log.append(config);
        ps.log.append(regular(2, 6));
        // Falls between the configuration and the last entry, so that the two views must differ:
        // {1, 5} at index 4 and {1, 5, 6} at index 5.
        ps.commit_index = 4;

        test_network_t network;
        storage_t storage(ps);
        member_t member(self, &storage, &network, "", raft_start_election_immediately_t::NO);
        const member_t::state_and_config_t committed = member.get_committed_state()->get();
        EXPECT_EQ(committed.log_index, 4u);
        EXPECT_EQ(committed.state.values, (std::vector<int32_t>{1, 5}));
        // The committed configuration comes from log entry 4 and replaces the one of the snapshot,
        // whose only voter is this member.
        EXPECT_EQ(committed.config, *config.config);
        const member_t::state_and_config_t latest = member.get_latest_state()->get();
        EXPECT_EQ(latest.log_index, 5u);
        EXPECT_EQ(latest.state.values, (std::vector<int32_t>{1, 5, 6}));
        EXPECT_FALSE(ready(&member));
        member_t::proposal_lock_t lock(&member, &no_interruptor);
        // A member that does not lead refuses a proposal with a null token, not with a token whose
        // result is false.
        EXPECT_EQ(member.propose_change_internal(&lock, test_state_t::change_t{1}), nullptr);
      },
      1);
}

// In a group of one the leader's own stored entry is already a majority. An entry therefore
// commits inside the call that proposes it, and the checks read results and storage without
// waiting for anything.
TEST(RaftMemberTest, TheOnlyVoterElectsItselfAndCommitsEachProposalAtOnce) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        leader_fixture_t f("Table t");
        EXPECT_EQ(f.storage.state.current_term, 1u);
        EXPECT_EQ(f.storage.state.voted_for, self);
        EXPECT_EQ(f.network.announced, (std::vector<std::optional<uint64_t>>{1}));
        EXPECT_EQ(f.network.calls, 0);  // nobody else to ask or to replicate to
        ASSERT_EQ(f.storage.state.log.get_latest_index(), 1u);  // the leader's no-op
        EXPECT_EQ(f.storage.state.log.get_entry_ref(1).type, raft_log_entry_type_t::noop);
        EXPECT_EQ(f.member.get_committed_state()->get().log_index, 1u);

        std::unique_ptr<member_t::proposal_token_t> token = f.propose(7);
        ASSERT_NE(token, nullptr);
        // result_of() fails the test if the token has no result yet, so this also proves that the
        // commit was not left to a later coroutine.
        EXPECT_TRUE(result_of(*token));
        {
          member_t::proposal_lock_t lock(&f.member, &no_interruptor);
          std::unique_ptr<member_t::proposal_token_t> noop = f.member.propose_noop_internal(&lock);
          ASSERT_NE(noop, nullptr);
          EXPECT_TRUE(result_of(*noop));
        }
        const member_t::state_and_config_t committed = f.member.get_committed_state()->get();
        // The election's no-op is index 1, the change index 2 and the proposed no-op index 3. Only
        // the change adds to the values, which is why three entries leave just {7}.
        EXPECT_EQ(committed.log_index, 3u);
        EXPECT_EQ(committed.state.values, (std::vector<int32_t>{7}));
        EXPECT_EQ(f.storage.state.commit_index, 3u);

        std::vector<std::string> lines;
        for (const auto &line : log.lines) lines.push_back(line.second);
        // Looked up by content, not by position, so other lines in the captured log do not matter.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Table t: Starting a new Raft election for term 1."),
                  lines.end());
        // The index is 0 because the line counts the log as it was before the leader's no-op went
        // in at index 1.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Table t: This server is Raft leader for term 1. Latest log index is 0."),
                  lines.end());
      },
      1);
}

// Nothing asks this member to stand at once, and no leader is heard, so it can become leader only
// through its own election timeout. The wait below has to outlast that timeout.
TEST(RaftMemberTest, ASilentFollowerThatIsTheOnlyVoterStandsForElection) {
  run_in_thread_pool(
      [] {
        test_network_t network;
        // The member counts itself as reachable only through this map. Without its own key it
        // would have no quorum, even as the only voter, and would not become ready.
        network.peers.set_key(self, std::nullopt);
        storage_t storage(group_of({self}));
        member_t member(self, &storage, &network, "", raft_start_election_immediately_t::NO);
        // Read before the test first gives up the thread, so the member is still in the mode it
        // was built in.
        EXPECT_EQ(inspector_t::mode(&member), member_t::mode_t::follower);
        EXPECT_TRUE(wait_until(member.get_readiness_for_change().get(), [](bool r) { return r; }));
        EXPECT_EQ(inspector_t::mode(&member), member_t::mode_t::leader);
      },
      1);
}

// Pins the threshold from both sides: 20 committed entries after the last snapshot leave the log
// whole, and the 21st moves all of them into a new snapshot.
TEST(RaftMemberTest, ASnapshotIsStoredOnceMoreThanTwentyCommittedEntriesFollowIt) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;  // index 1 is the no-op
        // The no-op holds index 1, so value v lands at index v, and the 19 proposals bring the
        // commit index to 20.
        for (int32_t v = 2; v <= 20; ++v) ASSERT_NE(f.propose(v), nullptr);
        EXPECT_EQ(f.storage.state.commit_index, 20u);
        EXPECT_EQ(f.storage.snapshots, 0);
        EXPECT_EQ(f.storage.state.log.prev_index, 0u);

        ASSERT_NE(f.propose(21), nullptr);
        EXPECT_EQ(f.storage.snapshots, 1);
        EXPECT_EQ(f.storage.state.log.prev_index, 21u);
        // The term of entry 21, the last one the snapshot took in; it stands in for that entry now
        // that the log is empty.
        EXPECT_EQ(f.storage.state.log.prev_term, 1u);
        EXPECT_TRUE(f.storage.state.log.entries.empty());
        // 21 entries but 20 values, as the no-op leaves the state unchanged.
        EXPECT_EQ(f.storage.state.snapshot_state.values.size(), 20u);
        EXPECT_EQ(f.storage.state.snapshot_state, f.member.get_committed_state()->get().state);

        // Counting starts again at the snapshot: entry 22 is the only one after index 21, so no
        // second snapshot is due.
        ASSERT_NE(f.propose(22), nullptr);
        EXPECT_EQ(f.storage.snapshots, 1);
        EXPECT_EQ(f.storage.state.log.get_latest_index(), 22u);
      },
      1);
}

// The change takes two log entries, first the joint configuration and then the final one. The
// token stays pending through the first, so a caller is not told of success while the group is
// still in the joint stage.
TEST(RaftMemberTest, AConfigurationChangeIsDoneOnlyWhenItsFinalConfigurationCommits) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;
        raft_config_t next;
        next.voting_members = {self};
        next.non_voting_members = {other};
        std::unique_ptr<member_t::proposal_token_t> token;
        {
          // The lock is held for the whole scope, so the checks see the joint stage standing
          // still. It has to be released before the wait below, as the rest of the change needs
          // the member to move on.
          member_t::proposal_lock_t lock(&f.member, &no_interruptor);
          token = f.member.propose_config_change_internal(&lock, next);
          ASSERT_NE(token, nullptr);
          // The joint stage has committed, the change has not.
          EXPECT_TRUE(f.member.get_committed_state()->get().config.is_joint_consensus());
          EXPECT_FALSE(token->get_ready_signal()->is_pulsed());
          EXPECT_FALSE(f.member.get_readiness_for_config_change()->get());
          // While one change is under way a second is refused with a null token, even though it
          // asks for the same configuration.
          EXPECT_EQ(f.member.propose_config_change_internal(&lock, next), nullptr);
        }
        ASSERT_TRUE(wait_for_token(*token));
        EXPECT_TRUE(result_of(*token));
        const member_t::state_and_config_t committed = f.member.get_committed_state()->get();
        EXPECT_FALSE(committed.config.is_joint_consensus());
        EXPECT_EQ(committed.config.config, next);
        // Waited for, not read once, because the flag need not be up at the very moment the token
        // is ready.
        EXPECT_TRUE(wait_until(f.member.get_readiness_for_config_change().get(), [](bool r) { return r; }));
      },
      1);
}

// A configuration change serves as the pending proposal, since a plain change would commit at once
// in this group and leave nothing to give up on.
TEST(RaftMemberTest, LosingTheQuorumEndsReadinessAndGivesUpOnPendingProposals) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;
        raft_config_t next;
        next.voting_members = {self};
        // Kept to the end of the test, so the final stage cannot complete the change before the
        // quorum goes.
        member_t::proposal_lock_t lock(&f.member, &no_interruptor);
        std::unique_ptr<member_t::proposal_token_t> token = f.member.propose_config_change_internal(&lock, next);
        ASSERT_NE(token, nullptr);
        // Removes the member from its own map of reachable members, which leaves none of the one
        // voter needed. The checks that follow do not yield, so readiness and the token must both
        // react inside this call.
        f.network.peers.delete_key(self);
        EXPECT_FALSE(ready(&f.member));
        // The token must already have a result, and it is false: the caller is released without a
        // promise that the change took effect.
        EXPECT_FALSE(result_of(*token));
        EXPECT_EQ(f.member.propose_change_internal(&lock, test_state_t::change_t{1}), nullptr);
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::leader);  // only the flags drop
      },
      1);
}

// Claims that a peer cannot rightly make are dropped and logged; the member goes on as it was.
TEST(RaftMemberTest, MessagesFromImpossibleLeadersAreDroppedAndLogged) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        leader_fixture_t f("Table t");
        log.lines.clear();  // the election's lines
        using r = inspector_t::result_t;
        EXPECT_EQ(inspector_t::from_leader(&f.member, other, 1), r::dropped);  // a second leader of term 1
        // Term 9 is above the current term 1, yet it must not be adopted: the sender is judged
        // before the term is stored, as the mode and term checks below confirm.
        EXPECT_EQ(inspector_t::from_leader(&f.member, self, 9), r::dropped);   // ourselves as the sender
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::leader);
        EXPECT_EQ(f.storage.state.current_term, 1u);
        EXPECT_TRUE(ready(&f.member));
        ASSERT_EQ(log.lines.size(), 2u);
        // The two refusals differ in level: a second leader for one term is an error, a message
        // naming this member as its own leader a warning.
        EXPECT_EQ(log.lines[0], std::make_pair(log_level_error,
                                               "Table t: Dropped a Raft message from member " +
                                                   raft_member_id_text(other) + ", which claims to lead term 1, " +
                                                   "led by member " + raft_member_id_text(self) + "."));
        EXPECT_EQ(log.lines[1], std::make_pair(log_level_warn, std::string("Table t: Dropped a Raft message for term "
                                                                            "9 that names this member as its leader.")));

        // A follower that knows the leader of its term drops a second one, and answers an old term with its own.
        test_network_t network;
        storage_t storage(group_of({self, other}));
        member_t follower(self, &storage, &network, "", raft_start_election_immediately_t::NO);
        // Term 3 is above the stored 0, so the member stores it and takes the sender as its
        // leader. The vote stays nil, as following a leader is not voting for it.
        EXPECT_EQ(inspector_t::from_leader(&follower, other, 3), r::accepted);
        EXPECT_EQ(storage.state.current_term, 3u);
        EXPECT_TRUE(storage.state.voted_for.is_nil());
        EXPECT_EQ(inspector_t::from_leader(&follower, third, 3), r::dropped);
        EXPECT_EQ(inspector_t::leader_of_term(&follower), other);
        // Term 2 is below the stored 3, so the sender gets stale_term instead of a silent drop and
        // can learn that it is behind.
        EXPECT_EQ(inspector_t::from_leader(&follower, third, 2), r::stale_term);
        EXPECT_EQ(inspector_t::from_leader(&follower, third, 4), r::accepted);  // a new term, a new leader
        EXPECT_EQ(inspector_t::leader_of_term(&follower), third);
      },
      1);
}

// The higher term arrives only through the heartbeat map, with no call made to the member. That is
// enough to make it store term 5, follow the sender and withdraw its own announcement.
TEST(RaftMemberTest, ALeaderSeeingAHigherTermsHeartbeatStepsDown) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;
        f.network.peers.set_key(other, 5);
        EXPECT_TRUE(wait_until(f.member.get_readiness_for_change().get(), [](bool r) { return !r; }));
        // Readiness may fall before the step-down has finished. Taking the mutex waits for whoever
        // holds it, so the mode, term and leader are read as a settled whole.
        member_t::proposal_lock_t lock(&f.member, &no_interruptor);
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower);
        EXPECT_EQ(f.storage.state.current_term, 5u);
        EXPECT_TRUE(f.storage.state.voted_for.is_nil());
        EXPECT_EQ(inspector_t::leader_of_term(&f.member), other);
        // Term 1 was announced on election, and the empty value withdraws it, so peers stop seeing
        // this member as a leader.
        EXPECT_EQ(f.network.announced, (std::vector<std::optional<uint64_t>>{1, std::nullopt}));
      },
      1);
}

// A candidate of a group with another voter cannot win alone; destroying it mid-attempt ends the candidacy cleanly.
TEST(RaftMemberTest, ACandidateWithoutAQuorumStaysUnreadyAndIsDestroyedMidAttempt) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        test_network_t network;
        network.peers.set_key(self, std::nullopt);
        // Two voters need two votes, and the other one is not in the network's map, so the
        // candidacy can neither win nor be refused.
        storage_t storage(group_of({self, other}));
        {
          member_t member(self, &storage, &network, "Table t", raft_start_election_immediately_t::YES);
          coro_t::yield();  // the watchdog's coroutine takes the mutex and starts the candidacy
          coro_t::yield();  // the candidacy votes for itself
          // Declared after the member, so it is released first when the scope ends and the member
          // is destroyed with its mutex free.
          member_t::proposal_lock_t lock(&member, &no_interruptor);
          EXPECT_EQ(inspector_t::mode(&member), member_t::mode_t::candidate);
          EXPECT_EQ(storage.state.current_term, 1u);
          EXPECT_EQ(storage.state.voted_for, self);
          EXPECT_FALSE(ready(&member));
        }
        // Checked once the member is gone, so it covers the destructor too: one withdrawal, and
        // never a term, since the candidate did not win.
        EXPECT_EQ(network.announced, (std::vector<std::optional<uint64_t>>{std::nullopt}));
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines[0].second, "Table t: Starting a new Raft election for term 1.");
      },
      1);
}

// Each timeout is the one before times one and a half, rounded down: 10125 gives 15187, and 15187
// gives 22780. The next would be 34170 and is cut to 30000.
TEST(RaftMemberTest, CandidateTimeoutsGrowByHalfUpToTheCeiling) {
  std::vector<int64_t> seen{member_t::watchdog_max_ms};
  // Ends only if each step grows until it reaches the ceiling exactly.
  while (seen.back() < member_t::max_candidate_timeout_ms)
    seen.push_back(raft_next_candidate_timeout_ms(seen.back(), member_t::max_candidate_timeout_ms));
  EXPECT_EQ(seen, (std::vector<int64_t>{2000, 3000, 4500, 6750, 10125, 15187, 22780, 30000}));
  EXPECT_EQ(raft_next_candidate_timeout_ms(30000, 30000), 30000);
}

// Two members announcing that they lead the same term: the first is followed, the second dropped with a log line;
// when the first withdraws its announcement, nobody is followed.
TEST(RaftMemberTest, TwoHeartbeatsForOneTermFollowTheFirstAndDropTheSecond) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        test_network_t network;
        storage_t storage(group_of({self, other, third}));
        member_t member(self, &storage, &network, "Table t", raft_start_election_immediately_t::NO);
        network.peers.set_key(other, 4);
        // Heartbeats are acted on in a coroutine, so the yield lets the first be followed before
        // the second appears. Without it the order of the two would not be certain.
        coro_t::yield();
        network.peers.set_key(third, 4);
        coro_t::yield();
        {
          member_t::proposal_lock_t lock(&member, &no_interruptor);
          EXPECT_EQ(storage.state.current_term, 4u);
          EXPECT_EQ(inspector_t::leader_of_term(&member), other);
          EXPECT_EQ(inspector_t::heartbeat_sender(&member), other);
          ASSERT_EQ(log.lines.size(), 1u);
          EXPECT_EQ(log.lines[0].first, log_level_error);
        }
        // The key stays with an empty value: the peer is still connected but no longer claims to
        // lead. The sender is cleared inside this call, so the next check needs no yield.
        network.peers.set_key(other, std::nullopt);
        EXPECT_TRUE(inspector_t::heartbeat_sender(&member).is_nil());
        EXPECT_EQ(inspector_t::mode(&member), member_t::mode_t::follower);

        // An announcement of the term that no term could follow is dropped too.
        log.lines.clear();
        network.peers.set_key(other, raft_last_term);
        coro_t::yield();
        member_t::proposal_lock_t lock(&member, &no_interruptor);
        // The announced term must not reach storage: with the last term stored, no later election
        // could go above it.
        EXPECT_EQ(storage.state.current_term, 4u);
        EXPECT_TRUE(inspector_t::heartbeat_sender(&member).is_nil());
        EXPECT_EQ(log.lines.size(), 1u);
      },
      1);
}

// The members a new member can already reach count from the start: a leader's heartbeat shown before the member
// was built is followed at once, as one that appears later would be.
TEST(RaftMemberTest, AHeartbeatShownBeforeConstructionIsFollowed) {
  run_in_thread_pool(
      [] {
        test_network_t network;
        network.peers.set_key(self, std::nullopt);
        // Set before the member exists, so the map reports no change to it afterwards; the
        // constructor has to go through the entries already there.
        network.peers.set_key(other, 3);
        storage_t storage(group_of({self, other, third}));
        member_t member(self, &storage, &network, "", raft_start_election_immediately_t::NO);
        // Following the heartbeat is left to a coroutine here as well, and this lets it run before
        // the lock is taken.
        coro_t::yield();
        member_t::proposal_lock_t lock(&member, &no_interruptor);
        EXPECT_EQ(storage.state.current_term, 3u);
        EXPECT_EQ(inspector_t::leader_of_term(&member), other);
        EXPECT_EQ(inspector_t::heartbeat_sender(&member), other);
        EXPECT_EQ(inspector_t::mode(&member), member_t::mode_t::follower);
      },
      1);
}

}  // namespace raft_member_test
}  // namespace
