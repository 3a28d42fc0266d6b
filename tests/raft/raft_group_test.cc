// Raft groups of a few members in one thread, over calls that reach the other members' handlers: an election and
// replication to every member, a leader cut off from the majority whose uncommitted entry gives way to the new
// leader's log, a new leader stepping back to where a follower's log meets its own, and a member behind the
// snapshot that catches up through it.

#include <gtest/gtest.h>

#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "raft/raft_test_cluster.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace raft_group_test {

using namespace raft_test;

// The first of the members found ready for changes within the time limit; nil when none is.
raft_member_id_t wait_for_ready_leader(test_cluster_t *c, const std::vector<raft_member_id_t> &candidates) {
  cond_t found;
  raft_member_id_t who;
  {
    auto_drainer_t drainer;
    for (const raft_member_id_t &m : candidates) {
      coro_t::spawn_sometime([&, m, keepalive = drainer.lock()] {
        try {
          std::unique_ptr<watchable_t<bool>> ready = c->member(m)->get_readiness_for_change();
          ready->run_until_satisfied([](bool r) { return r; }, keepalive.get_drain_signal());
          if (!found.is_pulsed()) {
            who = m;
            found.pulse();
          }
        } catch (const interrupted_exc_t &) {
        }
      });
    }
    signal_timer_t limit(wait_limit_ms);
    try {
      wait_interruptible(&found, &limit);
    } catch (const interrupted_exc_t &) {
    }
  }
  return who;
}

bool committed_values_become(test_cluster_t *c, const raft_member_id_t &m, const std::vector<int32_t> &values) {
  return wait_until(c->member(m)->get_committed_state().get(),
                    [&](const member_t::state_and_config_t &s) { return s.state.values == values; });
}

std::unique_ptr<member_t::proposal_token_t> propose(member_t *m, int32_t v) {
  member_t::proposal_lock_t lock(m, &no_interruptor);
  return m->propose_change_internal(&lock, test_state_t::change_t{v});
}

std::vector<uint64_t> log_terms(const storage_t *s) {
  std::vector<uint64_t> terms;
  for (const auto &e : s->state.log.entries) terms.push_back(e.term);
  return terms;
}

// Three voters; the first, `self`, stands for election at once.
void add_three_voters(test_cluster_t *c) {
  for (const raft_member_id_t &m : {self, other, third}) {
    c->add(m, group_of({self, other, third}),
           m == self ? raft_start_election_immediately_t::YES : raft_start_election_immediately_t::NO);
  }
}

TEST(RaftGroupTest, ThreeVotersElectOneLeaderWhoseProposalsReachEveryMember) {
  run_in_thread_pool(
      [] {
        test_cluster_t c;
        add_three_voters(&c);
        ASSERT_EQ(wait_for_ready_leader(&c, {self}), self);
        EXPECT_EQ(c.leaders(), (std::set<raft_member_id_t>{self}));
        int votes_for_self = 0;
        for (const raft_member_id_t &m : {self, other, third}) {
          votes_for_self += c.storage(m)->state.current_term == 1 && c.storage(m)->state.voted_for == self;
        }
        EXPECT_GE(votes_for_self, 2);

        std::unique_ptr<member_t::proposal_token_t> token = propose(c.member(self), 7);
        ASSERT_NE(token, nullptr);
        ASSERT_TRUE(wait_for_token(*token));
        EXPECT_TRUE(result_of(*token));
        for (const raft_member_id_t &m : {self, other, third}) {
          EXPECT_TRUE(committed_values_become(&c, m, {7}));
          EXPECT_EQ(log_terms(c.storage(m)), (std::vector<uint64_t>{1, 1}));
        }
      },
      1);
}

// A leader appends an entry and is cut off before sending it; the others elect a leader of a newer term, which
// commits its own entry. When the links come back, the old leader follows the new one and its uncommitted entry is
// replaced.
TEST(RaftGroupTest, AnUncommittedEntryOfACutOffLeaderGivesWayToTheNewLeadersLog) {
  run_in_thread_pool(
      [] {
        test_cluster_t c;
        add_three_voters(&c);
        ASSERT_EQ(wait_for_ready_leader(&c, {self}), self);
        std::unique_ptr<member_t::proposal_token_t> first = propose(c.member(self), 1);
        ASSERT_TRUE(wait_for_token(*first));
        for (const raft_member_id_t &m : {other, third}) ASSERT_TRUE(committed_values_become(&c, m, {1}));

        std::unique_ptr<member_t::proposal_token_t> lost = propose(c.member(self), 2);
        ASSERT_NE(lost, nullptr);
        c.isolate(self);  // before the entry leaves
        ASSERT_TRUE(wait_for_token(*lost));
        EXPECT_FALSE(result_of(*lost));  // given up on: no quorum in reach

        const raft_member_id_t next = wait_for_ready_leader(&c, {other, third});
        ASSERT_FALSE(next.is_nil());
        std::unique_ptr<member_t::proposal_token_t> kept = propose(c.member(next), 3);
        ASSERT_NE(kept, nullptr);
        ASSERT_TRUE(wait_for_token(*kept));
        EXPECT_TRUE(result_of(*kept));

        c.heal_all();
        ASSERT_TRUE(committed_values_become(&c, self, {1, 3}));
        EXPECT_EQ(inspector_t::mode(c.member(self)), member_t::mode_t::follower);
        EXPECT_EQ(c.storage(self)->state.current_term, c.storage(next)->state.current_term);
        EXPECT_EQ(log_terms(c.storage(self)), log_terms(c.storage(next)));
        EXPECT_EQ(c.member(self)->get_latest_state()->get().state.values, (std::vector<int32_t>{1, 3}));
      },
      1);
}

// A member cut off while more than twenty entries commit finds the leader's log starting after a snapshot; it
// receives the snapshot and then the entries after it.
TEST(RaftGroupTest, AMemberBehindTheSnapshotCatchesUpThroughIt) {
  run_in_thread_pool(
      [] {
        test_cluster_t c;
        add_three_voters(&c);
        // Cut off, the third member would stand for election in ever newer terms; it is kept a follower.
        std::unique_ptr<watchdog_timer_t::blocker_t> hold = inspector_t::hold_off_elections(c.member(third));
        ASSERT_EQ(wait_for_ready_leader(&c, {self}), self);
        c.isolate(third);
        c.heal(self, other);
        std::vector<int32_t> values;
        for (int32_t v = 1; v <= 25; ++v) {
          std::unique_ptr<member_t::proposal_token_t> token = propose(c.member(self), v);
          ASSERT_NE(token, nullptr);
          ASSERT_TRUE(wait_for_token(*token));
          values.push_back(v);
        }
        // The entries the third member lacks are gone from the leader's log.
        ASSERT_LT(c.storage(third)->state.log.get_latest_index(), c.storage(self)->state.log.prev_index);

        c.heal_all();
        EXPECT_TRUE(committed_values_become(&c, third, values));
        EXPECT_GE(c.storage(third)->snapshots, 1);
        EXPECT_GT(c.storage(third)->state.log.prev_index, 0u);
        ASSERT_TRUE(wait_until(c.member(third)->get_latest_state().get(), [&](const member_t::state_and_config_t &s) {
          return s.log_index == c.storage(self)->state.log.get_latest_index();
        }));
        hold.reset();
      },
      1);
}

// The third member misses two committed entries; the first leader is then cut off and the second member, which has
// them, leads. Its first message to the third member starts after those entries, so it steps back one entry at a
// time until their logs meet, and sends the rest.
TEST(RaftGroupTest, ANewLeaderStepsBackToWhereAFollowersLogMeetsItsOwn) {
  run_in_thread_pool(
      [] {
        test_cluster_t c;
        add_three_voters(&c);
        std::unique_ptr<watchdog_timer_t::blocker_t> hold = inspector_t::hold_off_elections(c.member(third));
        ASSERT_EQ(wait_for_ready_leader(&c, {self}), self);
        ASSERT_TRUE(committed_values_become(&c, third, {}));
        c.isolate(third);
        c.heal(self, other);
        for (int32_t v : {1, 2}) ASSERT_TRUE(wait_for_token(*propose(c.member(self), v)));
        ASSERT_TRUE(committed_values_become(&c, other, {1, 2}));

        c.heal_all();
        c.isolate(self);
        ASSERT_EQ(wait_for_ready_leader(&c, {other}), other);
        std::unique_ptr<member_t::proposal_token_t> token = propose(c.member(other), 3);
        ASSERT_NE(token, nullptr);
        ASSERT_TRUE(wait_for_token(*token));
        EXPECT_TRUE(result_of(*token));
        EXPECT_TRUE(committed_values_become(&c, third, {1, 2, 3}));
        EXPECT_EQ(log_terms(c.storage(third)), log_terms(c.storage(other)));
        hold.reset();
      },
      1);
}

}  // namespace raft_group_test
}  // namespace
