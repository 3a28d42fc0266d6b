// A Raft member's answers to the three calls, one table of cases each: what it grants or accepts, what it refuses,
// what it stores and what its published states become; and the requests that no correct member could send, which
// are dropped with a log line and change nothing.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "raft/raft_member_support.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

// Replies print as their kind and fields.
void PrintTo(const raft_rpc_reply_t &r, std::ostream *os) {
  // The final branch takes whatever is not a vote or snapshot reply. A further reply kind would
  // land there, and would compile only if it had `term` and `success`.
  std::visit(
      [os](const auto &x) {
        using x_t = std::decay_t<decltype(x)>;
        // The choice must be made at compile time: the lambda is instantiated for each reply kind,
        // and `vote_granted` does not exist in all of them.
        if constexpr (std::is_same_v<x_t, raft_rpc_reply_t::request_vote_t>) {
          *os << "vote{term " << x.term << ", granted " << x.vote_granted << "}";
        } else if constexpr (std::is_same_v<x_t, raft_rpc_reply_t::install_snapshot_t>) {
          *os << "snapshot{term " << x.term << "}";
        } else {
          *os << "append{term " << x.term << ", success " << x.success << "}";
        }
      },
      r.reply);
}

namespace {
namespace raft_rpc_handlers_test {

using namespace raft_test;

// A follower whose elections are held off, so that it answers each call as a follower.
struct follower_t {
  explicit follower_t(const raft_persistent_state_t<test_state_t> &ps, const std::string &prefix = "")
      : storage(ps), member(self, &storage, &network, prefix, raft_start_election_immediately_t::NO),
        hold(inspector_t::hold_off_elections(&member)) {}
  // The reply, or nothing when the request was dropped.
  std::optional<raft_rpc_reply_t> call(const request_t &request) {
    // Stays default-built when `on_rpc` returns false, so it is handed out only on true; callers
    // can then tell a refusal, which is a reply, from a dropped request.
    raft_rpc_reply_t reply;
    if (!member.on_rpc(request, &reply)) return std::nullopt;
    return reply;
  }
  // Lists only entries still in the stored log; those covered by a snapshot are absent. The first
  // term returned therefore belongs to index `prev_index` + 1.
  std::vector<uint64_t> log_terms() const {
    std::vector<uint64_t> terms;
    for (const auto &e : storage.state.log.entries) terms.push_back(e.term);
    return terms;
  }
  // The order of these fields matters. Members are built in declaration order, and `member` is
  // given pointers to `network` and `storage`, while `hold` is taken from `member`. Destruction
  // runs backwards, so the hold goes first and the member goes before the storage and network it
  // points to.
  test_network_t network;
  storage_t storage;
  member_t member;
  std::unique_ptr<watchdog_timer_t::blocker_t> hold;
};

request_t vote(uint64_t term, const raft_member_id_t &candidate, uint64_t last_index, uint64_t last_term) {
  request_t r;
  r.request = request_t::request_vote_t{term, candidate, last_index, last_term};
  return r;
}

request_t append(uint64_t term, const raft_member_id_t &leader, uint64_t prev_index, uint64_t prev_term,
                 const std::vector<raft_log_entry_t<test_state_t>> &entries, uint64_t leader_commit) {
  request_t r;
  request_t::append_entries_t &a = r.request.emplace<request_t::append_entries_t>();
  a.term = term;
  a.leader_id = leader;
  // The previous index and term name the entry just before the first one sent. With `prev_index`
  // 3, two entries stand for indices 4 and 5; with no entries the message only claims that entry 3
  // has the given term.
  a.entries.prev_index = prev_index;
  a.entries.prev_term = prev_term;
  for (const auto &e : entries) a.entries.append(e);
  a.leader_commit = leader_commit;
  return r;
}

request_t snapshot(uint64_t term, const raft_member_id_t &leader, uint64_t index, uint64_t index_term,
                   std::vector<int32_t> values) {
  request_t r;
  request_t::install_snapshot_t &s = r.request.emplace<request_t::install_snapshot_t>();
  s.term = term;
  s.leader_id = leader;
  s.last_included_index = index;
  s.last_included_term = index_term;
  s.snapshot_state.values = std::move(values);
  // The same three voters as in the stored states below, so installing a snapshot here does not
  // change the membership.
  s.snapshot_config.config.voting_members = {self, other, third};
  return r;
}

raft_rpc_reply_t vote_reply(uint64_t term, bool granted) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::request_vote_t(term, granted);
  return r;
}
raft_rpc_reply_t append_reply(uint64_t term, bool success) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::append_entries_t(term, success);
  return r;
}
raft_rpc_reply_t snapshot_reply(uint64_t term) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::install_snapshot_t(term);
  return r;
}

// Term 2; entries 1 (term 1, value 1) and 2 (term 2, value 2); entry 1 committed.
raft_persistent_state_t<test_state_t> voter_state(const raft_member_id_t &voted_for) {
  raft_persistent_state_t<test_state_t> ps = group_of({self, other, third});
  ps.current_term = 2;
  ps.voted_for = voted_for;
  ps.log.append(regular(1, 1));
  ps.log.append(regular(2, 2));
  // Leaves entry 2 uncommitted, so a candidate whose log ends at index 1 still reaches the log
  // comparison instead of being dropped for ending before the commit point.
  ps.commit_index = 1;
  return ps;
}

TEST(RaftRpcHandlersTest, VoteRequests) {
  // The stored term and vote are checked apart from the reply, because a refusal can still change
  // them: a newer term is adopted and the old vote cleared even when the candidate's log is too
  // old.
  struct case_t {
    const char *what;
    raft_member_id_t voted_for;
    request_t request;
    raft_rpc_reply_t reply;
    uint64_t stored_term;
    raft_member_id_t stored_vote;
  };
  // A default-built id is nil and stands for no vote cast.
  const raft_member_id_t none;
  // Our log ends at index 2 in term 2. The last terms are compared first and the lengths only when
  // they are equal: a log ending at index 1 in term 3 wins, one ending at index 5 in term 1 loses,
  // and at term 2 index 1 loses while 2 and 3 win.
  const std::vector<case_t> cases = {
      {"a longer log of the same last term", none, vote(2, other, 3, 2), vote_reply(2, true), 2, other},
      {"an equal log", none, vote(2, other, 2, 2), vote_reply(2, true), 2, other},
      {"a shorter log of the same last term", none, vote(2, other, 1, 2), vote_reply(2, false), 2, none},
      {"a higher last term with a shorter log", none, vote(2, other, 1, 3), vote_reply(2, true), 2, other},
      {"a lower last term with a longer log", none, vote(2, other, 5, 1), vote_reply(2, false), 2, none},
      {"an older term", none, vote(1, other, 9, 9), vote_reply(2, false), 2, none},
      {"a vote cast for another in this term", third, vote(2, other, 3, 2), vote_reply(2, false), 2, third},
      {"the same candidate asking again", other, vote(2, other, 3, 2), vote_reply(2, true), 2, other},
      {"a newer term, which clears the vote", third, vote(3, other, 2, 2), vote_reply(3, true), 3, other},
      {"a newer term with a stale log", third, vote(3, other, 1, 1), vote_reply(3, false), 3, none},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          // A fresh follower for each case, since a granted vote or a raised term would change the
          // answer to the next one.
          follower_t f(voter_state(c.voted_for));
          EXPECT_EQ(f.call(c.request), std::optional<raft_rpc_reply_t>(c.reply)) << c.what;
          EXPECT_EQ(f.storage.state.current_term, c.stored_term) << c.what;
          EXPECT_EQ(f.storage.state.voted_for, c.stored_vote) << c.what;
          EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower) << c.what;
        }
      },
      1);
}

// A follower that heard from its leader within the last second refuses any vote, whatever its term, and a leader
// refuses a candidate from outside its configuration.
TEST(RaftRpcHandlersTest, VotesRefusedWithoutLookingAtTheTerm) {
  run_in_thread_pool(
      [] {
        follower_t f(voter_state(raft_member_id_t()));
        // This accepted message is what makes the follower count `third` as a live leader. Its
        // previous entry, index 2 of term 2, matches the end of the log, and with no entries and
        // commit index 1 it changes nothing in the log.
        ASSERT_EQ(f.call(append(2, third, 2, 2, {}, 1)), std::optional<raft_rpc_reply_t>(append_reply(2, true)));
        // Without the recent leader this candidate would win: term 7 is newer and its log, ending
        // at index 5 in term 5, is ahead of ours. The reply carries term 2, showing that term 7
        // was not adopted.
        EXPECT_EQ(f.call(vote(7, other, 5, 5)), std::optional<raft_rpc_reply_t>(vote_reply(2, false)));
        EXPECT_EQ(f.storage.state.current_term, 2u);
        EXPECT_TRUE(f.storage.state.voted_for.is_nil());

        leader_fixture_t leader;
        raft_rpc_reply_t reply;
        // Term 9 would normally make a leader step down. The reply keeps term 1, and the checks
        // below show that it still leads in that term.
        ASSERT_TRUE(leader.member.on_rpc(vote(9, other, 5, 5), &reply));
        EXPECT_EQ(reply, vote_reply(1, false));
        EXPECT_EQ(inspector_t::mode(&leader.member), member_t::mode_t::leader);
        EXPECT_EQ(leader.storage.state.current_term, 1u);
      },
      1);
}

// Term 2, leader `other` known; entries 1 to 3 of terms 1, 2, 2 with values 1, 2, 3; entry 1 committed.
raft_persistent_state_t<test_state_t> follower_state() {
  raft_persistent_state_t<test_state_t> ps = voter_state(raft_member_id_t());
  ps.log.append(regular(2, 3));
  return ps;
}

TEST(RaftRpcHandlersTest, AppendEntries) {
  struct case_t {
    const char *what;
    request_t request;
    raft_rpc_reply_t reply;
    std::vector<uint64_t> log_terms;
    uint64_t commit_index;
    std::vector<int32_t> latest_values;
  };
  // The commit index moves to the smaller of the leader's commit index and the last index the
  // message covers. With previous index 1, one entry and leader commit 3, it becomes 2, although
  // entry 3 is held. In the conflict case our entry 2 has term 2 and the sent one term 3, so
  // entries 2 and 3 both go and the log's terms become 1, 3.
  const std::vector<case_t> cases = {
      {"no entries at our end: only the commit index moves", append(2, other, 3, 2, {}, 3), append_reply(2, true),
       {1, 2, 2}, 3, {1, 2, 3}},
      {"entries after ours are appended", append(2, other, 3, 2, {regular(2, 4), regular(2, 5)}, 1),
       append_reply(2, true), {1, 2, 2, 2, 2}, 1, {1, 2, 3, 4, 5}},
      {"a conflict with uncommitted entries replaces them", append(3, other, 1, 1, {regular(3, 30)}, 2),
       append_reply(3, true), {1, 3}, 2, {1, 30}},
      {"a shorter message that matches keeps the tail, committing only what it showed",
       append(2, other, 1, 1, {regular(2, 2)}, 3), append_reply(2, true), {1, 2, 2}, 2, {1, 2, 3}},
      {"a commit point beyond a message that ends at our commit point commits nothing more",
       append(2, other, 0, 0, {regular(1, 1)}, 3), append_reply(2, true), {1, 2, 2}, 1, {1, 2, 3}},
      {"a message starting beyond our log fails", append(2, other, 5, 2, {regular(2, 6)}, 1), append_reply(2, false),
       {1, 2, 2}, 1, {1, 2, 3}},
      {"a message whose previous entry's term differs fails", append(2, other, 3, 1, {regular(2, 4)}, 1),
       append_reply(2, false), {1, 2, 2}, 1, {1, 2, 3}},
      {"an older term is answered with ours", append(1, other, 3, 2, {regular(1, 4)}, 3), append_reply(2, false),
       {1, 2, 2}, 1, {1, 2, 3}},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          follower_t f(follower_state());
          EXPECT_EQ(f.call(c.request), std::optional<raft_rpc_reply_t>(c.reply)) << c.what;
          EXPECT_EQ(f.log_terms(), c.log_terms) << c.what;
          EXPECT_EQ(f.storage.state.commit_index, c.commit_index) << c.what;
          // The published committed state has to keep step with storage, so both are compared with
          // the same expected index.
          EXPECT_EQ(f.member.get_committed_state()->get().log_index, c.commit_index) << c.what;
          const member_t::state_and_config_t latest = f.member.get_latest_state()->get();
          // The log's length equals its last index only because these states have no snapshot and
          // their first entry is index 1.
          EXPECT_EQ(latest.log_index, c.log_terms.size()) << c.what;
          // The latest state includes uncommitted entries, so a replaced tail must also vanish
          // from here: the conflict case gives 1, 30 and not 1, 2, 3.
          EXPECT_EQ(latest.state.values, c.latest_values) << c.what;
        }
      },
      1);
}

// Term 2; a snapshot at index 2 (term 1) of values 1, 2; entries 3 and 4 of term 2 with values 3, 4; entry 3
// committed.
raft_persistent_state_t<test_state_t> snapshotted_state() {
  raft_persistent_state_t<test_state_t> ps = group_of({self, other, third});
  ps.current_term = 2;
  ps.snapshot_state.values = {1, 2};
  // Index 2 and term 1 describe the last entry folded into the snapshot, so the two entries
  // appended below are indices 3 and 4.
  ps.log.prev_index = 2;
  ps.log.prev_term = 1;
  ps.log.append(regular(2, 3));
  ps.log.append(regular(2, 4));
  ps.commit_index = 3;
  return ps;
}

TEST(RaftRpcHandlersTest, InstallSnapshot) {
  // Committed and latest values are kept apart because entry 4 is uncommitted at the start: it
  // shows in the latest state alone until a snapshot commits or discards it.
  struct case_t {
    const char *what;
    request_t request;
    uint64_t reply_term;
    uint64_t prev_index;
    std::vector<uint64_t> log_terms;
    uint64_t commit_index;
    std::vector<int32_t> committed_values;
    std::vector<int32_t> latest_values;
  };
  // The first two snapshots carry the value 7, unlike our own state, so installing one by mistake
  // would show in the values. A snapshot at index 3 of term 2 matches our entry 3, so entry 4
  // stays. One at index 4 of term 3 contradicts our entry 4 of term 2, which is uncommitted and
  // may be dropped, leaving an empty log and the snapshot's value 9.
  const std::vector<case_t> cases = {
      {"older than ours", snapshot(2, other, 1, 1, {7}), 2, 2, {2, 2}, 3, {1, 2, 3}, {1, 2, 3, 4}},
      {"the same as ours", snapshot(2, other, 2, 1, {7}), 2, 2, {2, 2}, 3, {1, 2, 3}, {1, 2, 3, 4}},
      {"ending at our committed entry keeps the tail", snapshot(2, other, 3, 2, {1, 2, 3}), 2, 3, {2}, 3, {1, 2, 3},
       {1, 2, 3, 4}},
      {"ending at our last entry commits it", snapshot(2, other, 4, 2, {1, 2, 3, 4}), 2, 4, {}, 4, {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"differing from an uncommitted entry replaces the log", snapshot(3, other, 4, 3, {9}), 3, 4, {}, 4, {9}, {9}},
      {"beyond our log replaces it", snapshot(2, other, 10, 2, {8}), 2, 10, {}, 10, {8}, {8}},
      {"an older term is answered with ours", snapshot(1, other, 10, 1, {8}), 2, 2, {2, 2}, 3, {1, 2, 3},
       {1, 2, 3, 4}},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          follower_t f(snapshotted_state());
          EXPECT_EQ(f.call(c.request), std::optional<raft_rpc_reply_t>(snapshot_reply(c.reply_term))) << c.what;
          EXPECT_EQ(f.storage.state.log.prev_index, c.prev_index) << c.what;
          EXPECT_EQ(f.log_terms(), c.log_terms) << c.what;
          EXPECT_EQ(f.storage.state.commit_index, c.commit_index) << c.what;
          const member_t::state_and_config_t committed = f.member.get_committed_state()->get();
          EXPECT_EQ(committed.log_index, c.commit_index) << c.what;
          EXPECT_EQ(committed.state.values, c.committed_values) << c.what;
          const member_t::state_and_config_t latest = f.member.get_latest_state()->get();
          // Entries start after the snapshot: one ending at index 3 with one entry left gives 4,
          // and one at index 10 with an empty log gives 10.
          EXPECT_EQ(latest.log_index, c.prev_index + c.log_terms.size()) << c.what;
          EXPECT_EQ(latest.state.values, c.latest_values) << c.what;
        }
      },
      1);
}

// Requests no correct member sends: each is dropped without a reply and logged, and the member's log, commit
// point and mode stay as they were; it goes on answering.
TEST(RaftRpcHandlersTest, ImpossibleRequestsAreDroppedAndLogged) {
  struct case_t {
    const char *what;
    raft_persistent_state_t<test_state_t> state;
    request_t request;
  };
  raft_persistent_state_t<test_state_t> all_committed = follower_state();
  // Commits all three entries, so that a conflict which could otherwise be settled by replacing
  // entry 3 now contradicts a committed one.
  all_committed.commit_index = 3;
  // A committed entry cannot be missing from an electable log or differ from a correct leader's.
  // The candidate ending at index 2 falls short of commit index 3 despite its higher last term,
  // and the entry sent for index 3 has term 3 where ours is committed with term 2. The snapshot at
  // index 3 clashes in the same way.
  const std::vector<case_t> cases = {
      {"a vote request naming this member", follower_state(), vote(5, self, 9, 9)},
      {"a vote request for a log that ends before our commit point", all_committed, vote(3, other, 2, 3)},
      {"entries sent in our name", follower_state(), append(2, self, 3, 2, {}, 3)},
      {"entries that replace committed ones", all_committed, append(3, other, 2, 2, {regular(3, 30)}, 3)},
      {"a snapshot at our snapshot's index with another term", snapshotted_state(), snapshot(2, other, 2, 2, {7})},
      {"a snapshot contradicting our committed entry", snapshotted_state(), snapshot(3, other, 3, 3, {7})},
      {"a snapshot sent in our name", snapshotted_state(), snapshot(2, self, 9, 2, {7})},
      {"a vote request in the last term", follower_state(), vote(raft_last_term, other, 9, 9)},
      {"entries in the last term", follower_state(), append(raft_last_term, other, 3, 2, {}, 3)},
      {"a snapshot in the last term", snapshotted_state(), snapshot(raft_last_term, other, 9, 2, {7})},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          // Declared before the follower, so it is capturing while the follower is built and until
          // after it is destroyed. A new one for each case keeps the line count below to that case
          // alone.
          test_support::captured_log_t log;
          follower_t f(c.state, "Table t");
          // A copy, taken before the call, because the stored log is what a wrongly accepted
          // request would change.
          const raft_log_t<test_state_t> log_before = f.storage.state.log;
          EXPECT_EQ(f.call(c.request), std::nullopt) << c.what;
          EXPECT_EQ(f.storage.state.log, log_before) << c.what;
          EXPECT_EQ(f.storage.state.commit_index, c.state.commit_index) << c.what;
          // Only a bound is checked, not equality with the earlier term: what matters here is that
          // a request in the last term does not bring the member to that term, from which no
          // higher one could follow.
          EXPECT_LT(f.storage.state.current_term, raft_last_term) << c.what;
          EXPECT_EQ(f.member.get_committed_state()->get().log_index, c.state.commit_index) << c.what;
          EXPECT_EQ(inspector_t::mode(&f.member), member_t::mode_t::follower) << c.what;
          // Must stop the test on failure, as the next line indexes the first captured line.
          ASSERT_EQ(log.lines.size(), 1u) << c.what;
          // `rfind` with position 0 can match only at the start, so this is a prefix test; the
          // rest of the line differs from case to case.
          EXPECT_EQ(log.lines[0].second.rfind("Table t: Dropped a Raft message", 0), 0u) << log.lines[0].second;
          // Still answering.
          EXPECT_NE(f.call(append(9, third, 1, 1, {}, 1)), std::nullopt) << c.what;
        }

        test_support::captured_log_t log;
        follower_t f(follower_state(), "Table t");
        // Accepting this makes `other` the known leader of term 2, which is what turns the next
        // message, from `third` in the same term, into an impossible one.
        ASSERT_NE(f.call(append(2, other, 3, 2, {}, 1)), std::nullopt);
        EXPECT_EQ(f.call(append(2, third, 3, 2, {}, 3)), std::nullopt);  // a second leader of term 2
        // The dropped message asked for commit index 3, and its previous entry matched our log, so
        // an unchanged 1 shows that the sender was what got it refused.
        EXPECT_EQ(f.storage.state.commit_index, 1u);
        EXPECT_EQ(f.call(vote(2, self, 3, 2)), std::nullopt);
        // One line for each of the two dropped requests; the accepted message before them must log
        // nothing.
        ASSERT_EQ(log.lines.size(), 2u);
        // Compares the level and the whole text once, including the prefix, term, sender and
        // reason, where the table above checks only how the line begins.
        EXPECT_EQ(log.lines[1], std::make_pair(log_level_error,
                                               "Table t: Dropped a Raft message for term 2 from member " +
                                                   raft_member_id_text(self) +
                                                   ": a vote request that names this member as its candidate."));
      },
      1);
}

}  // namespace raft_rpc_handlers_test
}  // namespace
