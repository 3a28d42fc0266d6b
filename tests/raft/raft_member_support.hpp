#pragma once
// What the tests of the Raft member share: a view of the member's internals under its own mutex, a network that
// reaches nobody, member ids, first states of a group, log entries, waits with a time limit, and a member that is
// the only voter of its group and leads it.

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/timing.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/raft_member.hpp"
#include "raft/test_state.hpp"

// Reaches the member's internal acceptance rule as the RPC handlers do, under its mutex, and its mode and leaders.
template <class state_t>
class raft_member_inspector_t {
 public:
  using result_t = typename raft_member_t<state_t>::leader_message_t;
  static result_t from_leader(raft_member_t<state_t> *m, const raft_member_id_t &leader, uint64_t term) {
    new_mutex_acq_t acq(&m->mutex_, &m->never_interrupted_);
    return m->on_rpc_from_leader(leader, term, &acq);
  }
  static typename raft_member_t<state_t>::mode_t mode(raft_member_t<state_t> *m) { return m->mode_; }
  static raft_member_id_t heartbeat_sender(raft_member_t<state_t> *m) { return m->virtual_heartbeat_sender_; }
  static raft_member_id_t leader_of_term(raft_member_t<state_t> *m) { return m->current_term_leader_id_; }
  static bool has_match_index(raft_member_t<state_t> *m, const raft_member_id_t &peer) {
    return m->match_indexes_.count(peer) == 1;
  }
  // Reports a peer's progress as a reply to the leader would.
  static void update_match_index(raft_member_t<state_t> *m, const raft_member_id_t &peer, uint64_t index) {
    new_mutex_acq_t acq(&m->mutex_, &m->never_interrupted_);
    m->leader_update_match_index(peer, index, &acq);
  }
  // Holds the member's election watchdog off, so that a test's follower stays one; to be destroyed before the member.
  static std::unique_ptr<watchdog_timer_t::blocker_t> hold_off_elections(raft_member_t<state_t> *m) {
    return std::make_unique<watchdog_timer_t::blocker_t>(m->election_watchdog_.get());
  }
};

namespace raft_test {

using member_t = raft_member_t<test_state_t>;
using storage_t = memory_raft_storage_t<test_state_t>;
using inspector_t = raft_member_inspector_t<test_state_t>;
using request_t = raft_rpc_request_t<test_state_t>;

constexpr int64_t wait_limit_ms = 20000;

// Answers calls as the test scripts it (by default every call is undeliverable); the test writes the map of members
// it can reach.
class test_network_t : public raft_network_interface_t<test_state_t> {
 public:
  using respond_t = std::function<bool(const raft_member_id_t &, const request_t &, raft_rpc_reply_t *)>;
  bool send_rpc(const raft_member_id_t &dest, const request_t &request, const signal_t *,
                raft_rpc_reply_t *reply) override {
    ++calls;
    return respond != nullptr && respond(dest, request, reply);
  }
  void set_virtual_heartbeat(std::optional<uint64_t> term) override { announced.push_back(term); }
  watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() override { return &peers; }

  respond_t respond;
  int calls = 0;
  watchable_map_var_t<raft_member_id_t, std::optional<uint64_t>> peers;
  std::vector<std::optional<uint64_t>> announced;
};

inline raft_member_id_t id(uint8_t b) {
  uuid_u u = nil_uuid();
  u.data()[0] = b;
  return raft_member_id_t(u);
}

inline raft_persistent_state_t<test_state_t> group_of(std::set<raft_member_id_t> voters) {
  raft_config_t c;
  c.voting_members = std::move(voters);
  return make_initial_raft_persistent_state(test_state_t(), c);
}

inline raft_log_entry_t<test_state_t> regular(uint64_t term, int32_t v) {
  raft_log_entry_t<test_state_t> e;
  e.term = term;
  e.change = test_state_t::change_t{v};
  return e;
}

template <class T, class P>
bool wait_until(watchable_t<T> *w, const P &pred) {
  signal_timer_t limit(wait_limit_ms);
  try {
    w->run_until_satisfied(pred, &limit);
    return true;
  } catch (const interrupted_exc_t &) {
    return false;
  }
}

inline bool wait_for_token(const member_t::proposal_token_t &token) {
  signal_timer_t limit(wait_limit_ms);
  try {
    wait_interruptible(token.get_ready_signal(), &limit);
    return true;
  } catch (const interrupted_exc_t &) {
    return false;
  }
}

// Proposals in these tests wait for the mutex without an interruptor.
inline const cond_t no_interruptor;

inline const raft_member_id_t self = id(1), other = id(2), third = id(3);

inline bool result_of(const member_t::proposal_token_t &token) {
  bool r = false;
  EXPECT_TRUE(token.try_get_result(&r)) << "the proposal has no result yet";
  return r;
}

inline bool ready(member_t *m) { return m->get_readiness_for_change()->get(); }

// A member that is the only voter of its group, elected at once.
struct leader_fixture_t {
  explicit leader_fixture_t(const std::string &prefix = "")
      : storage(group_of({self})),
        member((network.peers.set_key(self, std::nullopt), self), &storage, &network, prefix,
               raft_start_election_immediately_t::YES) {
    EXPECT_TRUE(wait_until(member.get_readiness_for_change().get(), [](bool r) { return r; }));
  }
  std::unique_ptr<member_t::proposal_token_t> propose(int32_t v) {
    member_t::proposal_lock_t lock(&member, &no_interruptor);
    return member.propose_change_internal(&lock, test_state_t::change_t{v});
  }
  test_network_t network;
  storage_t storage;
  member_t member;
};

}  // namespace raft_test
