// A Raft candidate and leader over a network whose answers the test scripts: winning on granted votes, stepping down
// on a newer term in a reply, dropping replies of the wrong kind, the commit rule (entries of earlier terms only
// through one of the current term; both majorities of a joint configuration), and a configuration change carried
// to its final stage by the leader, which then steps down when it no longer votes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raft/raft_member_support.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace raft_leader_test {

using namespace raft_test;

const raft_member_id_t fourth = id(4), fifth = id(5);

// Yields until the condition holds, a bounded number of times; for steps another coroutine takes at once.
template <class P>
bool yield_until(const P &condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) coro_t::yield();
  return condition();
}

bool grant_votes(const raft_member_id_t &, const request_t &request, raft_rpc_reply_t *reply) {
  const auto *vote = std::get_if<request_t::request_vote_t>(&request.request);
  if (vote == nullptr) return false;  // entries and snapshots are not delivered
  reply->reply = raft_rpc_reply_t::request_vote_t(vote->term, true);
  return true;
}

// A group of voters all reachable, the first of them this member, which stands for election at once.
struct candidate_fixture_t {
  candidate_fixture_t(raft_persistent_state_t<test_state_t> ps, test_network_t::respond_t respond,
                      const std::string &prefix = "")
      : storage(std::move(ps)),
        member((connect_all(), network.respond = std::move(respond), self), &storage, &network, prefix,
               raft_start_election_immediately_t::YES) {}
  void connect_all() {
    for (const raft_member_id_t &m : storage.state.snapshot_config.get_all_members()) network.peers.set_key(m, {});
  }
  bool becomes_ready() { return wait_until(member.get_readiness_for_change().get(), [](bool r) { return r; }); }
  test_network_t network;
  storage_t storage;
  member_t member;
};

TEST(RaftLeaderTest, ACandidateWinsOnAMajorityOfGrantedVotes) {
  run_in_thread_pool(
      [] {
        std::vector<raft_member_id_t> asked;
        candidate_fixture_t f(group_of({self, other, third}),
                              [&](const raft_member_id_t &dest, const request_t &r, raft_rpc_reply_t *reply) {
                                const auto *vote = std::get_if<request_t::request_vote_t>(&r.request);
                                if (vote == nullptr) return false;
                                asked.push_back(dest);
                                EXPECT_EQ(*vote, (request_t::request_vote_t{1, self, 0, 0}));
                                // Only `other` grants; `third` refuses.
                                reply->reply = raft_rpc_reply_t::request_vote_t(1, dest == other);
                                return true;
                              });
        ASSERT_TRUE(f.becomes_ready());
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::leader);
        EXPECT_EQ(f.storage.state.current_term, 1u);
        EXPECT_NE(std::find(asked.begin(), asked.end(), other), asked.end());
        EXPECT_EQ(std::find(asked.begin(), asked.end(), self), asked.end());
      },
      1);
}

// A reply of another kind than its request's, or in a term that no term could follow, is dropped with a log line;
// the candidate goes on asking, and wins once the answers are right.
TEST(RaftLeaderTest, UnusableRepliesAreDroppedAndLogged) {
  struct case_t {
    raft_rpc_reply_t reply;
    const char *line;
  };
  raft_rpc_reply_t wrong_kind, last_term;
  wrong_kind.reply = raft_rpc_reply_t::append_entries_t(1, true);
  last_term.reply = raft_rpc_reply_t::request_vote_t(raft_last_term, true);
  const std::vector<case_t> cases = {
      {wrong_kind, " that answers another kind of request."},
      {last_term, " with a term that no term could follow."},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          test_support::captured_log_t log;
          bool answer_wrongly = true;
          candidate_fixture_t f(group_of({self, other, third}),
                                [&](const raft_member_id_t &dest, const request_t &r, raft_rpc_reply_t *reply) {
                                  if (!answer_wrongly) return grant_votes(dest, r, reply);
                                  *reply = c.reply;
                                  return true;
                                },
                                "Table t");
          const std::pair<log_level_t, std::string> dropped(
              log_level_error, "Table t: Dropped a Raft reply from member " + raft_member_id_text(other) + c.line);
          ASSERT_TRUE(yield_until([&] {
            return std::find(log.lines.begin(), log.lines.end(), dropped) != log.lines.end();
          })) << c.line;
          EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::candidate) << c.line;
          EXPECT_EQ(f.storage.state.current_term, 1u) << c.line;
          answer_wrongly = false;
          EXPECT_TRUE(f.becomes_ready()) << c.line;
        }
      },
      1);
}

TEST(RaftLeaderTest, AVoteReplyWithANewerTermMakesTheCandidateItsFollower) {
  run_in_thread_pool(
      [] {
        candidate_fixture_t f(group_of({self, other}),
                              [](const raft_member_id_t &, const request_t &r, raft_rpc_reply_t *reply) {
                                if (!std::holds_alternative<request_t::request_vote_t>(r.request)) return false;
                                reply->reply = raft_rpc_reply_t::request_vote_t(7, false);
                                return true;
                              });
        ASSERT_TRUE(yield_until([&] { return f.storage.state.current_term == 7; }));
        member_t::proposal_lock_t lock(&f.member, &no_interruptor);
        EXPECT_EQ(f.storage.state.current_term, 7u);
        EXPECT_TRUE(f.storage.state.voted_for.is_nil());
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower);
      },
      1);
}

// The leader's log holds an uncommitted entry of term 1; in term 2 it commits only together with the leader's own
// no-op, once a majority holds that.
TEST(RaftLeaderTest, AnEntryOfAnEarlierTermCommitsOnlyThroughOneOfTheCurrentTerm) {
  run_in_thread_pool(
      [] {
        raft_persistent_state_t<test_state_t> ps = group_of({self, other, third});
        ps.current_term = 1;
        ps.log.append(regular(1, 5));
        candidate_fixture_t f(ps, grant_votes);
        ASSERT_TRUE(f.becomes_ready());
        ASSERT_EQ(f.storage.state.current_term, 2u);
        ASSERT_EQ(f.storage.state.log.get_latest_index(), 2u);  // the term-2 no-op follows
        ASSERT_TRUE(yield_until([&] { return inspector_t::has_match_index(&f.member, other); }));

        inspector_t::update_match_index(&f.member, other, 1);
        EXPECT_EQ(f.member.get_committed_state()->get().log_index, 0u);
        inspector_t::update_match_index(&f.member, other, 2);
        const member_t::state_and_config_t committed = f.member.get_committed_state()->get();
        EXPECT_EQ(committed.log_index, 2u);
        EXPECT_EQ(committed.state.values, (std::vector<int32_t>{5}));
      },
      1);
}

// {self} to {third, fourth, fifth}: the joint entry needs a majority of each half, the leader then appends the final
// configuration by itself, the change is done when that commits, and the leader, no longer a voter, steps down.
TEST(RaftLeaderTest, AJointConfigurationNeedsBothMajoritiesAndTheLeaderFinishesTheChange) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;
        for (const raft_member_id_t &m : {third, fourth, fifth}) f.network.peers.set_key(m, {});
        raft_config_t next;
        next.voting_members = {third, fourth, fifth};
        std::unique_ptr<member_t::proposal_token_t> token;
        {
          member_t::proposal_lock_t lock(&f.member, &no_interruptor);
          token = f.member.propose_config_change_internal(&lock, next);
          ASSERT_NE(token, nullptr);
        }
        const uint64_t joint_index = f.storage.state.log.get_latest_index();
        for (const raft_member_id_t &m : {third, fourth, fifth}) {
          ASSERT_TRUE(yield_until([&] { return inspector_t::has_match_index(&f.member, m); }));
        }
        inspector_t::update_match_index(&f.member, third, joint_index);
        EXPECT_EQ(f.member.get_committed_state()->get().log_index, joint_index - 1);  // one of three new voters
        inspector_t::update_match_index(&f.member, fourth, joint_index);
        EXPECT_EQ(f.member.get_committed_state()->get().log_index, joint_index);
        EXPECT_TRUE(f.member.get_committed_state()->get().config.is_joint_consensus());
        EXPECT_FALSE(token->get_ready_signal()->is_pulsed());

        // The final configuration follows at once and commits on the new voters alone.
        ASSERT_TRUE(yield_until([&] { return f.storage.state.log.get_latest_index() == joint_index + 1; }));
        const raft_log_entry_t<test_state_t> &final_entry = f.storage.state.log.get_entry_ref(joint_index + 1);
        ASSERT_EQ(final_entry.type, raft_log_entry_type_t::config);
        EXPECT_EQ(*final_entry.config, (raft_complex_config_t{next, std::nullopt}));
        inspector_t::update_match_index(&f.member, fourth, joint_index + 1);
        inspector_t::update_match_index(&f.member, fifth, joint_index + 1);
        ASSERT_TRUE(wait_for_token(*token));
        EXPECT_TRUE(result_of(*token));

        // Voting in neither configuration, the leader moves on to the next term as a follower when its next entry
        // is appended.
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::leader);
        {
          member_t::proposal_lock_t lock(&f.member, &no_interruptor);
          ASSERT_NE(f.member.propose_noop_internal(&lock), nullptr);
        }
        ASSERT_TRUE(yield_until([&] { return f.storage.state.current_term == 2; }));
        EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower);
        EXPECT_FALSE(ready(&f.member));
      },
      1);
}

// A member added by a configuration change gets a replication coroutine at once; a member removed by one keeps its
// coroutine until the first entry after the final configuration, and loses it then.
TEST(RaftLeaderTest, MembersGainAndLoseTheirReplicationWithTheConfiguration) {
  run_in_thread_pool(
      [] {
        leader_fixture_t f;
        f.network.peers.set_key(other, {});
        raft_config_t with_other;
        with_other.voting_members = {self};
        with_other.non_voting_members = {other};
        const auto change_to = [&](const raft_config_t &c) {
          std::unique_ptr<member_t::proposal_token_t> token;
          {
            member_t::proposal_lock_t lock(&f.member, &no_interruptor);
            token = f.member.propose_config_change_internal(&lock, c);
          }
          // The only voter commits both stages by itself.
          return token != nullptr && wait_for_token(*token) && result_of(*token);
        };
        ASSERT_TRUE(change_to(with_other));
        EXPECT_TRUE(yield_until([&] { return inspector_t::has_match_index(&f.member, other); }));

        raft_config_t alone;
        alone.voting_members = {self};
        ASSERT_TRUE(change_to(alone));
        for (int i = 0; i < 10; ++i) coro_t::yield();
        EXPECT_TRUE(inspector_t::has_match_index(&f.member, other));
        {
          member_t::proposal_lock_t lock(&f.member, &no_interruptor);
          ASSERT_NE(f.member.propose_noop_internal(&lock), nullptr);
        }
        EXPECT_TRUE(yield_until([&] { return !inspector_t::has_match_index(&f.member, other); }));
      },
      1);
}

// A leader that hears of a newer term from a member of its group, by any of the three calls, becomes a follower in
// that term before it answers; a vote request of its own term finds its vote cast already.
TEST(RaftLeaderTest, ALeaderMeetingANewerTermStepsDownBeforeAnswering) {
  request_t vote;
  vote.request = request_t::request_vote_t{5, other, 9, 9};
  request_t append;
  append.request.emplace<request_t::append_entries_t>().term = 5;
  std::get<request_t::append_entries_t>(append.request).leader_id = other;
  request_t snapshot;
  snapshot.request.emplace<request_t::install_snapshot_t>().term = 5;
  std::get<request_t::install_snapshot_t>(snapshot.request).leader_id = other;
  struct case_t {
    const char *what;
    request_t request;
    raft_rpc_reply_t reply;
    raft_member_id_t voted_for;
  };
  raft_rpc_reply_t granted, appended, installed;
  granted.reply = raft_rpc_reply_t::request_vote_t(5, true);
  appended.reply = raft_rpc_reply_t::append_entries_t(5, true);
  installed.reply = raft_rpc_reply_t::install_snapshot_t(5);
  const std::vector<case_t> cases = {
      {"a vote request", vote, granted, other},
      {"entries", append, appended, raft_member_id_t()},
      {"a snapshot", snapshot, installed, raft_member_id_t()},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          candidate_fixture_t f(group_of({self, other}), grant_votes);
          ASSERT_TRUE(f.becomes_ready()) << c.what;
          raft_rpc_reply_t same_term;
          ASSERT_TRUE(f.member.on_rpc(request_t{request_t::request_vote_t{1, other, 9, 9}}, &same_term));
          EXPECT_EQ(same_term, (raft_rpc_reply_t{raft_rpc_reply_t::request_vote_t(1, false)})) << c.what;

          raft_rpc_reply_t reply;
          ASSERT_TRUE(f.member.on_rpc(c.request, &reply)) << c.what;
          EXPECT_EQ(reply, c.reply) << c.what;
          EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower) << c.what;
          EXPECT_EQ(f.storage.state.current_term, 5u) << c.what;
          EXPECT_EQ(f.storage.state.voted_for, c.voted_for) << c.what;
          EXPECT_FALSE(ready(&f.member)) << c.what;
          EXPECT_EQ(f.network.announced.back(), std::nullopt) << c.what;
        }
      },
      1);
}

}  // namespace raft_leader_test
}  // namespace
