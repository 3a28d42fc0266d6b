/*
 * Drives a Raft member from its start through elections and leadership to its destruction, and
 * turns log entries into the two published states. A leader's entry is stored, applied to the
 * latest state and counted in match_indexes_; once a quorum holds it, the commit index and the
 * committed state advance and proposal tokens finish. The election watchdog starts a single
 * coroutine that is candidate and then leader until its drainer is destroyed, and that coroutine
 * undoes its own leadership. Messages and heartbeats of other leaders pass one acceptance rule,
 * which may end it. Methods with an acq parameter expect the caller to hold mutex_.
 */
#pragma once
// The bodies of raft_member_t's operations; included by raft_member.hpp only.

#include <algorithm>
#include <utility>

#include "base/logger.hpp"
#include "base/random.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "raft/raft_member.hpp"
#include "runtime/coroutines.hpp"

// Both states start at the snapshot and are replayed from the stored log, the latest one to the
// log's end and the committed one only to commit_index. With prev_index 40, commit_index 43 and a
// last entry 45, they end at 45 and 43. drainer_ must exist before the election watchdog and the
// subscription, whose callbacks take locks on it.
template <class state_t>
raft_member_t<state_t>::raft_member_t(const raft_member_id_t &this_member_id,
                                      raft_storage_interface_t<state_t> *storage,
                                      raft_network_interface_t<state_t> *network, const std::string &log_prefix,
                                      raft_start_election_immediately_t start_election_immediately)
    : this_member_id_(this_member_id), storage_(storage), network_(network), log_prefix_(log_prefix),
      committed_state_(state_and_config_t(storage->get_state()->log.prev_index, storage->get_state()->snapshot_state,
                                          storage->get_state()->snapshot_config)),
      latest_state_(committed_state_.get_watchable()->get()), drainer_(std::make_unique<auto_drainer_t>()) {
  election_watchdog_ = std::make_unique<watchdog_timer_t>(
      watchdog_min_ms, watchdog_max_ms, [this] { on_election_watchdog(); },
      start_election_immediately == raft_start_election_immediately_t::NO);
  // The period is a fixed 1000 ms, and with no callback its running out starts nothing by itself.
  leader_contact_watchdog_ = std::make_unique<watchdog_timer_t>(watchdog_min_ms, watchdog_min_ms, nullptr, false);
  peer_heartbeats_subscription_ = std::make_unique<
      typename watchable_map_t<raft_member_id_t, std::optional<uint64_t>>::all_keys_subscription_t>(
      network_->get_peer_heartbeats(),
      [this](const raft_member_id_t &member, const std::optional<uint64_t> *heartbeat) {
        on_peer_heartbeat_change(member, heartbeat);
      },
      // The members reachable already are heard of now, so that a leader announced before this member was built
      // holds its election off like one announced later.
      initial_call_t::YES);

  new_mutex_acq_t acq(&mutex_, &never_interrupted_);
  if (ps().log.get_latest_index() > latest_state_.get_watchable()->get().log_index) {
    latest_state_.apply_atomic_op([&](state_and_config_t *s) {
      apply_log_entries(s, ps().log, s->log_index + 1, ps().log.get_latest_index());
      return true;
    });
  }
  if (ps().commit_index > committed_state_.get_watchable()->get().log_index) {
    committed_state_.apply_atomic_op([&](state_and_config_t *s) {
      apply_log_entries(s, ps().log, s->log_index + 1, ps().commit_index);
      return true;
    });
  }
}

// The order matters. Ending the subscription stops further heartbeat callbacks, and the mutex
// keeps out other operations that need it while leadership ends. The blockers refer to the
// watchdogs and so go before them, and drainer_ goes last because the election watchdog's callback
// locks it. Coroutines still waiting for the mutex are woken by the drain signal, so holding the
// mutex here doesn't block their end.
template <class state_t>
raft_member_t<state_t>::~raft_member_t() {
  peer_heartbeats_subscription_.reset();
  new_mutex_acq_t acq(&mutex_, &never_interrupted_);
  if (mode_ != mode_t::follower) become_follower(&acq);
  release_heartbeat_blockers();
  election_watchdog_.reset();
  leader_contact_watchdog_.reset();
  drainer_.reset();
}

// Moves s forward over first to last without a gap: first must directly follow s->log_index. An
// empty range, last + 1 == first, is allowed and changes nothing.
template <class state_t>
void raft_member_t<state_t>::apply_log_entries(state_and_config_t *s, const raft_log_t<state_t> &log, uint64_t first,
                                               uint64_t last) {
  guarantee(last + 1 >= first);
  guarantee(s->log_index + 1 == first);
  for (uint64_t i = first; i <= last; ++i) {
    const raft_log_entry_t<state_t> &entry = log.get_entry_ref(i);
    switch (entry.type) {
      case raft_log_entry_type_t::regular:
        guarantee(entry.change.has_value());
        s->state.apply_change(*entry.change);
        break;
      case raft_log_entry_type_t::config:
        guarantee(entry.config.has_value());
        // The entry replaces the whole configuration. In the latest state this happens as soon as
        // the entry is appended, before it commits.
        s->config = *entry.config;
        break;
      case raft_log_entry_type_t::noop:
        break;
      default:
        unreachable();
    }
    ++s->log_index;
  }
  guarantee(s->log_index == last);
}

// The index is stored before the committed state is published, so watchers don't see a state ahead
// of the stored commit index. The new index must be strictly greater than the published one.
template <class state_t>
void raft_member_t<state_t>::update_commit_index(uint64_t new_commit_index, const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  const uint64_t old_commit_index = committed_state_.get_watchable()->get().log_index;
  guarantee(new_commit_index > old_commit_index);
  storage_->store_commit_index(new_commit_index);
  committed_state_.apply_atomic_op([&](state_and_config_t *s) {
    apply_log_entries(s, ps().log, old_commit_index + 1, new_commit_index);
    return true;
  });
  const state_and_config_t committed = committed_state_.get_watchable()->get();
  guarantee(committed.log_index == new_commit_index);

  // A configuration change is done only when its final, non-joint configuration commits.
  for (auto it = pending_proposals_.begin(); it != pending_proposals_.end() && it->first <= new_commit_index;) {
    proposal_token_t *token = it->second;
    // The token is registered under the index of the joint entry. It is passed over while the
    // committed configuration is joint and looked at again on later commits, until the final
    // configuration is in.
    if (token->is_config_ && committed.config.is_joint_consensus()) {
      ++it;
      continue;
    }
    // The token leaves the map before it finishes; finish() marks it unregistered, so its
    // destructor won't erase the same iterator again.
    it = pending_proposals_.erase(it);
    token->finish(true);
  }

  // With prev_index 100, a commit of 120 gives 20 and stores no snapshot, while 121 gives 21 and
  // stores one as of 121. Only committed state goes into it, as later entries could still be
  // replaced.
  if (new_commit_index - ps().log.prev_index > static_cast<uint64_t>(snapshot_threshold)) {
    storage_->store_snapshot(committed.state, committed.config, false, new_commit_index,
                             ps().log.get_entry_term(new_commit_index), new_commit_index);
  }
  // This commit may have ended a joint stage, which allows the next configuration change.
  update_readiness_for_change();
}

// The entry goes to storage first because the latest state is advanced from the stored log. The
// leader's own match index comes last, since raising it can commit the entry at once when the
// leader alone is a quorum.
template <class state_t>
void raft_member_t<state_t>::leader_append_log_entry(const raft_log_entry_t<state_t> &entry,
                                                     const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ == mode_t::leader);
  guarantee(entry.term == ps().current_term);
  storage_->store_log_entry(entry);
  const uint64_t latest = ps().log.get_latest_index();
  latest_state_.apply_atomic_op([&](state_and_config_t *s) {
    guarantee(s->log_index + 1 == latest);
    apply_log_entries(s, ps().log, latest, latest);
    return true;
  });
  guarantee(match_indexes_.at(this_member_id_) + 1 == latest);
  leader_update_match_index(this_member_id_, latest, acq);
}

// Example with five voters, current term 4, commit index 7 and match indexes 10, 9, 9, 7, 7: entry
// 8 of term 3 is skipped, entry 9 of term 4 has three holders and becomes the candidate, entry 10
// has one and ends the loop. Committing 9 commits 8 with it.
template <class state_t>
void raft_member_t<state_t>::leader_update_match_index(const raft_member_id_t &peer, uint64_t new_value,
                                                       const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ == mode_t::leader);
  auto it = match_indexes_.find(peer);
  guarantee(it != match_indexes_.end());
  guarantee(it->second <= new_value);
  it->second = new_value;

  const uint64_t committed = committed_state_.get_watchable()->get().log_index;
  // The latest configuration decides, not the committed one, so a joint entry already needs both
  // majorities for its own commit.
  const raft_complex_config_t latest_config = latest_state_.get_watchable()->get().config;
  uint64_t candidate = committed;
  // Entries of earlier terms commit only through a later entry of the current term.
  for (uint64_t i = committed + 1; i <= ps().log.get_latest_index(); ++i) {
    if (ps().log.get_entry_term(i) != ps().current_term) continue;
    std::set<raft_member_id_t> approving;
    for (const auto &[member, index] : match_indexes_) {
      if (index >= i) approving.insert(member);
    }
    // Whoever holds a later entry also holds this one, so no later entry can have a quorum if this
    // one lacks it.
    if (!latest_config.is_quorum(approving)) break;
    candidate = i;
  }
  if (candidate != committed) update_commit_index(candidate, acq);
}

// The token is registered before the append because the append may commit the entry at once, and a
// token registered after that would miss its commit. The held mutex keeps the predicted index
// valid.
template <class state_t>
std::unique_ptr<typename raft_member_t<state_t>::proposal_token_t> raft_member_t<state_t>::leader_propose(
    proposal_lock_t *lock, raft_log_entry_t<state_t> entry, bool is_config) {
  guarantee(mode_ == mode_t::leader);
  const uint64_t index = ps().log.get_latest_index() + 1;
  std::unique_ptr<proposal_token_t> token(new proposal_token_t(this, index, is_config));
  entry.term = ps().current_term;
  leader_append_log_entry(entry, &lock->acq);
  guarantee(ps().log.get_latest_index() == index);
  return token;
}

template <class state_t>
std::unique_ptr<typename raft_member_t<state_t>::proposal_token_t> raft_member_t<state_t>::propose_change_internal(
    proposal_lock_t *lock, const typename state_t::change_t &change) {
  guarantee(lock != nullptr);
  // The flag is only set true in leader mode, so passing this test also satisfies the mode check
  // in leader_propose.
  if (!readiness_for_change_.get_watchable()->get()) return nullptr;
  raft_log_entry_t<state_t> entry;
  entry.type = raft_log_entry_type_t::regular;
  entry.change = change;
  return leader_propose(lock, std::move(entry), false);
}

// Appends only the first of two entries, the joint configuration that pairs the latest one with
// new_config. The leader loop sees to the second, final one once the joint stage has committed,
// and the token stays pending through both.
template <class state_t>
std::unique_ptr<typename raft_member_t<state_t>::proposal_token_t>
raft_member_t<state_t>::propose_config_change_internal(proposal_lock_t *lock, const raft_config_t &new_config) {
  guarantee(lock != nullptr);
  if (!readiness_for_config_change_.get_watchable()->get()) return nullptr;
  guarantee(mode_ == mode_t::leader);
  guarantee(!committed_state_.get_watchable()->get().config.is_joint_consensus());
  const raft_complex_config_t latest_config = latest_state_.get_watchable()->get().config;
  guarantee(!latest_config.is_joint_consensus());
  raft_log_entry_t<state_t> entry;
  entry.type = raft_log_entry_type_t::config;
  entry.config.emplace();
  entry.config->config = latest_config.config;
  entry.config->new_config = new_config;
  std::unique_ptr<proposal_token_t> token = leader_propose(lock, std::move(entry), true);
  // The append refreshes the flags only if it commits something, so they are refreshed here;
  // otherwise a second configuration change could be accepted while the latest configuration is
  // joint.
  update_readiness_for_change();
  guarantee(!readiness_for_config_change_.get_watchable()->get());
  return token;
}

// The entry changes neither state nor configuration, so its token only tells that the log up to
// this point has committed.
template <class state_t>
std::unique_ptr<typename raft_member_t<state_t>::proposal_token_t> raft_member_t<state_t>::propose_noop_internal(
    proposal_lock_t *lock) {
  guarantee(lock != nullptr);
  if (!readiness_for_change_.get_watchable()->get()) return nullptr;
  raft_log_entry_t<state_t> entry;
  entry.type = raft_log_entry_type_t::noop;
  return leader_propose(lock, std::move(entry), false);
}

// A member counts as reachable if it has a key in the peer map, with or without a heartbeat value.
// Both flags go false before any token fails, so a caller woken by its token already finds them
// false.
template <class state_t>
void raft_member_t<state_t>::update_readiness_for_change() {
  if (mode_ == mode_t::leader) {
    std::set<raft_member_id_t> reachable;
    network_->get_peer_heartbeats()->read_all(
        [&](const raft_member_id_t &member, const std::optional<uint64_t> *) { reachable.insert(member); });
    if (latest_state_.get_watchable()->get().config.is_quorum(reachable)) {
      readiness_for_change_.set_value(true);
      readiness_for_config_change_.set_value(!committed_state_.get_watchable()->get().config.is_joint_consensus() &&
                                             !latest_state_.get_watchable()->get().config.is_joint_consensus());
      return;
    }
  }
  readiness_for_change_.set_value(false);
  readiness_for_config_change_.set_value(false);
  while (!pending_proposals_.empty()) {
    proposal_token_t *token = pending_proposals_.begin()->second;
    pending_proposals_.erase(pending_proposals_.begin());
    token->finish(false);
  }
}

// The mode is tested again inside the coroutine because it may have changed during the wait for
// the mutex.
template <class state_t>
void raft_member_t<state_t>::on_election_watchdog() {
  if (mode_ != mode_t::follower) return;
  coro_t::spawn_sometime([this, keepalive = drainer_->lock()] {
    try {
      auto acq = std::make_unique<new_mutex_acq_t>(&mutex_, keepalive.get_drain_signal());
      // A leader heard from since the watchdog fired holds the election off.
      if (mode_ != mode_t::follower || election_watchdog_->is_touched()) return;
      guarantee(leader_drainer_ == nullptr);
      leader_drainer_ = std::make_unique<auto_drainer_t>();
      // The mutex moves into the new coroutine, so nobody else can take it between the creation of
      // leader_drainer_ and the switch to candidate. The coroutine holds a lock on that drainer,
      // which is how become_follower ends it.
      coro_t::spawn_sometime([this, acq = std::move(acq), leader_keepalive = leader_drainer_->lock()]() mutable {
        candidate_and_leader_coro(std::move(acq), std::move(leader_keepalive));
      });
    } catch (const interrupted_exc_t &) {
    }
  });
}

// Runs for the whole candidacy and leadership and leaves the leader loop only by interruption. The
// code after the catch restores follower mode, which become_follower relies on when the drainer is
// gone.
template <class state_t>
void raft_member_t<state_t>::candidate_and_leader_coro(std::unique_ptr<new_mutex_acq_t> acq,
                                                       auto_drainer_t::lock_t leader_keepalive) {
  guarantee(mode_ == mode_t::follower);
  guarantee(acq != nullptr);
  mode_ = mode_t::candidate;
  if (!log_prefix_.empty()) {
    logINF("%s: Starting a new Raft election for term %llu.", log_prefix_.c_str(),
           static_cast<unsigned long long>(ps().current_term + 1));
  }
  std::unique_ptr<watchdog_timer_t::blocker_t> election_blocker;
  std::unique_ptr<watchdog_timer_t::blocker_t> contact_blocker;
  uint64_t initial_next_index = 0;
  // One drainer per peer, under which its replication coroutine runs.
  std::map<raft_member_id_t, std::unique_ptr<auto_drainer_t>> update_drainers;
  try {
    int64_t timeout_ms = watchdog_max_ms;
    for (;;) {
      // The random part keeps rival candidates from timing out together again and again. The first
      // attempt lasts 1000 to 2000 ms, the second 1500 to 3000, the third 2250 to 4500, until the
      // upper bound stays at 30000.
      signal_timer_t election_timeout(timeout_ms / 2 + static_cast<int64_t>(randuint64(timeout_ms / 2)));
      timeout_ms = raft_next_candidate_timeout_ms(timeout_ms, max_candidate_timeout_ms);
      if (candidate_run_election(&acq, &election_timeout, leader_keepalive.get_drain_signal())) break;
      guarantee(election_timeout.is_pulsed());
      if (!log_prefix_.empty()) {
        logINF("%s: Raft election timed out. Starting a new election for term %llu.", log_prefix_.c_str(),
               static_cast<unsigned long long>(ps().current_term + 1));
      }
    }
    guarantee(mode_ == mode_t::leader);
    if (!log_prefix_.empty()) {
      logINF("%s: This server is Raft leader for term %llu. Latest log index is %llu.", log_prefix_.c_str(),
             static_cast<unsigned long long>(ps().current_term),
             static_cast<unsigned long long>(ps().log.get_latest_index()));
    }
    guarantee(current_term_leader_id_.is_nil());
    current_term_leader_id_ = this_member_id_;
    update_readiness_for_change();
    // Taken before the no-op is appended, so it is the no-op's own index: with a last index of 12,
    // both are 13.
    initial_next_index = ps().log.get_latest_index() + 1;
    guarantee(match_indexes_.empty(), "When we were not leader, `match_indexes` should have been empty.");
    // leader_append_log_entry looks up this member's match index and expects it to be one behind
    // the new entry, so it must be set first.
    match_indexes_[this_member_id_] = ps().log.get_latest_index();

    // Entries left from earlier terms can't commit by themselves; this one gives them an entry of
    // the current term to commit through, without waiting for a proposal.
    raft_log_entry_t<state_t> noop;
    noop.type = raft_log_entry_type_t::noop;
    noop.term = ps().current_term;
    leader_append_log_entry(noop, acq.get());
    network_->set_virtual_heartbeat(ps().current_term);
    // No other leader's messages will touch the watchdogs now, so blockers owned by this coroutine
    // hold them, apart from those kept for another leader's heartbeat.
    election_blocker = std::make_unique<watchdog_timer_t::blocker_t>(election_watchdog_.get());
    contact_blocker = std::make_unique<watchdog_timer_t::blocker_t>(leader_contact_watchdog_.get());

    // The leader loop: on every pass keep one replication coroutine per other member of the latest configuration
    // and finish a configuration change whose joint stage has committed, then wait until the log grows or both
    // configurations are joint.
    for (;;) {
      leader_spawn_update_coros(initial_next_index, &update_drainers, acq.get());
      leader_advance_config_change(acq.get());
      // Read while the mutex is still held, so an entry appended between its release and the start
      // of the wait already satisfies the condition.
      const uint64_t seen_index = latest_state_.get_watchable()->get().log_index;
      acq.reset();
      run_until_satisfied_2(
          committed_state_.get_watchable().get(), latest_state_.get_watchable().get(),
          [seen_index](const state_and_config_t &committed, const state_and_config_t &latest) {
            return latest.log_index > seen_index ||
                   (committed.config.is_joint_consensus() && latest.config.is_joint_consensus());
          },
          leader_keepalive.get_drain_signal());
      acq = std::make_unique<new_mutex_acq_t>(&mutex_, leader_keepalive.get_drain_signal());
    }
  } catch (const interrupted_exc_t &) {
  }
  // Whoever destroyed the leader drainer holds the mutex now.
  update_drainers.clear();
  election_blocker.reset();
  contact_blocker.reset();
  network_->set_virtual_heartbeat(std::nullopt);
  // Set before the readiness update below, which then clears both flags and fails the proposals
  // still pending.
  mode_ = mode_t::follower;
  match_indexes_.clear();
  update_readiness_for_change();
}

// Returns with the mutex held, both on a win and on a timeout. It is released during the wait, so
// that incoming messages can be handled. An interruption throws and leaves *acq empty.
template <class state_t>
bool raft_member_t<state_t>::candidate_run_election(std::unique_ptr<new_mutex_acq_t> *acq,
                                                    const signal_t *election_timeout, const signal_t *interruptor) {
  guarantee(*acq != nullptr);
  guarantee(mode_ == mode_t::candidate);
  // The new term and the vote for itself are stored before any request goes out, so after a
  // restart the member can't give this term's vote to another.
  update_term(ps().current_term + 1, this_member_id_, acq->get());
  std::set<raft_member_id_t> votes{this_member_id_};
  cond_t election_won;
  const raft_complex_config_t config = latest_state_.get_watchable()->get().config;
  // A sole voter wins here without asking anyone. If this member doesn't vote in the
  // configuration, is_quorum ignores its own vote.
  if (config.is_quorum(votes)) election_won.pulse();
  typename raft_rpc_request_t<state_t>::request_vote_t request;
  request.term = ps().current_term;
  request.candidate_id = this_member_id_;
  request.last_log_index = ps().log.get_latest_index();
  request.last_log_term = ps().log.get_entry_term(request.last_log_index);
  {
    // Stops the vote requests still going when the attempt ends, whichever way.
    auto_drainer_t attempt_drainer;
    for (const raft_member_id_t &peer : config.get_all_members()) {
      if (peer == this_member_id_) continue;
      // votes and election_won are captured by reference; both are declared before
      // attempt_drainer, so they outlive the coroutines it waits for.
      coro_t::spawn_sometime([this, peer, request, &votes, &election_won, keepalive = attempt_drainer.lock()] {
        candidate_request_vote(peer, request, &votes, &election_won, keepalive);
      });
    }
    acq->reset();
    wait_any_t won_or_timed_out(&election_won, election_timeout);
    wait_interruptible(&won_or_timed_out, interruptor);
    *acq = std::make_unique<new_mutex_acq_t>(&mutex_, interruptor);
    // Only the win is tested, so a quorum completed while waiting for the mutex counts even if the
    // timer has fired. Had the member been made a follower meanwhile, the interruptor would have
    // thrown above.
    if (!election_won.is_pulsed()) return false;
  }
  mode_ = mode_t::leader;
  return true;
}

// Destroying the drainer interrupts the candidate and leader coroutine and waits for its cleanup,
// which sets the mode checked below. A coroutine that holds a lock on this drainer must not call
// it, as it would wait for itself.
template <class state_t>
void raft_member_t<state_t>::become_follower(const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ == mode_t::candidate || mode_ == mode_t::leader);
  guarantee(leader_drainer_ != nullptr);
  leader_drainer_.reset();
  guarantee(mode_ == mode_t::follower);
}

// The term only grows, and what was known of the old term's leader and heartbeat goes with it.
// new_voted_for is nil when the term was learned from another member, which leaves this term's
// vote free.
template <class state_t>
void raft_member_t<state_t>::update_term(uint64_t new_term, const raft_member_id_t &new_voted_for,
                                         const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(new_term > ps().current_term);
  storage_->store_term_and_vote(new_term, new_voted_for);
  current_term_leader_id_ = raft_member_id_t();
  virtual_heartbeat_sender_ = raft_member_id_t();
  release_heartbeat_blockers();
}

template <class state_t>
typename raft_member_t<state_t>::leader_message_t raft_member_t<state_t>::on_rpc_from_leader(
    const raft_member_id_t &request_leader_id, uint64_t request_term, const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  // The sender's id and its claim to lead come from a peer: a claim that cannot be true is refused, not obeyed.
  if (request_leader_id == this_member_id_) {
    if (!log_prefix_.empty()) {
      logWRN("%s: Dropped a Raft message for term %llu that names this member as its leader.", log_prefix_.c_str(),
             static_cast<unsigned long long>(request_term));
    }
    return leader_message_t::dropped;
  }
  if (request_term == raft_last_term) {
    log_dropped_request(request_leader_id, request_term, "a term that no term could follow");
    return leader_message_t::dropped;
  }
  // A term has one leader. A claim to the current term is refused if this member leads it or
  // already knows another leader, and the watchdogs are left untouched.
  if (request_term == ps().current_term &&
      (mode_ == mode_t::leader ||
       (!current_term_leader_id_.is_nil() && current_term_leader_id_ != request_leader_id))) {
    if (!log_prefix_.empty()) {
      logERR("%s: Dropped a Raft message from member %s, which claims to lead term %llu, led by member %s.",
             log_prefix_.c_str(), raft_member_id_text(request_leader_id).c_str(),
             static_cast<unsigned long long>(request_term), raft_member_id_text(current_term_leader_id_).c_str());
    }
    return leader_message_t::dropped;
  }
  if (request_term > ps().current_term) {
    // Stepping down comes before the new term is stored, so the old leadership is wound up while
    // current_term is still its own.
    if (mode_ != mode_t::follower) become_follower(acq);
    update_term(request_term, raft_member_id_t(), acq);
  }
  if (request_term < ps().current_term) return leader_message_t::stale_term;
  guarantee(request_term == ps().current_term);
  // Another member has won the term this candidate stood in. The term and the stored vote for
  // itself stay as they are.
  if (mode_ == mode_t::candidate) become_follower(acq);
  guarantee(mode_ != mode_t::leader);
  election_watchdog_->notify();
  leader_contact_watchdog_->notify();
  if (current_term_leader_id_.is_nil()) current_term_leader_id_ = request_leader_id;
  guarantee(current_term_leader_id_ == request_leader_id);
  return leader_message_t::accepted;
}

// A null pointer means the member has no key, and an empty optional that it announces no
// heartbeat; both end the hold if it was the sender. A heartbeat is handled in a coroutine because
// accepting it may have to wait for the mutex.
template <class state_t>
void raft_member_t<state_t>::on_peer_heartbeat_change(const raft_member_id_t &member,
                                                      const std::optional<uint64_t> *heartbeat) {
  update_readiness_for_change();
  if (heartbeat != nullptr && heartbeat->has_value() && member != this_member_id_) {
    coro_t::spawn_sometime([this, member, term = **heartbeat, keepalive = drainer_->lock()] {
      accept_heartbeat(member, term, keepalive);
    });
  } else if (member == virtual_heartbeat_sender_) {
    // Releasing the blockers restarts both watchdogs, so a full period passes before an election.
    virtual_heartbeat_sender_ = raft_member_id_t();
    release_heartbeat_blockers();
  }
}

template <class state_t>
void raft_member_t<state_t>::accept_heartbeat(const raft_member_id_t &member, uint64_t term,
                                              auto_drainer_t::lock_t keepalive) {
  try {
    new_mutex_acq_t acq(&mutex_, keepalive.get_drain_signal());
    if (on_rpc_from_leader(member, term, &acq) != leader_message_t::accepted) return;
    bool still_announced = false;
    // The heartbeat may have ended or changed during the waits above. Its withdrawal would then
    // have found no recorded sender, and blockers made now would hold elections off with nothing
    // to release them.
    network_->get_peer_heartbeats()->read_key(member, [&](const std::optional<uint64_t> *hb) {
      still_announced = hb != nullptr && *hb == std::optional<uint64_t>(term);
    });
    if (!still_announced || virtual_heartbeat_sender_ == member) return;
    // A sender recorded in this term must be its leader, the member just accepted, and update_term
    // clears senders of earlier terms, so no other can be recorded.
    guarantee(virtual_heartbeat_sender_.is_nil());
    virtual_heartbeat_sender_ = member;
    election_heartbeat_blocker_ = std::make_unique<watchdog_timer_t::blocker_t>(election_watchdog_.get());
    contact_heartbeat_blocker_ = std::make_unique<watchdog_timer_t::blocker_t>(leader_contact_watchdog_.get());
  } catch (const interrupted_exc_t &) {
  }
}

// Harmless when no blockers exist. It leaves virtual_heartbeat_sender_ alone, so a caller that
// goes on using the member must clear that too, or accept_heartbeat would take the same sender for
// one already held.
template <class state_t>
void raft_member_t<state_t>::release_heartbeat_blockers() {
  election_heartbeat_blocker_.reset();
  contact_heartbeat_blocker_.reset();
}
