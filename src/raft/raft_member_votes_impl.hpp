#pragma once
// The bodies of raft_member_t's vote requests of an election attempt and of stepping down on a newer term seen in
// a reply; included by raft_member.hpp only.

#include <set>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "io/network/tcp_listener.hpp"
#include "raft/raft_member.hpp"
#include "runtime/coroutines.hpp"

template <class state_t>
void raft_member_t<state_t>::candidate_request_vote(const raft_member_id_t &peer,
                                                    const typename raft_rpc_request_t<state_t>::request_vote_t &vote,
                                                    std::set<raft_member_id_t> *votes, cond_t *election_won,
                                                    auto_drainer_t::lock_t keepalive) {
  const signal_t *interruptor = keepalive.get_drain_signal();
  raft_rpc_request_t<state_t> request;
  request.request = vote;
  // The first retry only yields; then 100 ms, growing by half up to 2 s.
  exponential_backoff_t backoff(100, 2000, 1.5, 0.0);
  try {
    for (;;) {
      wait_until_connected(peer, interruptor);
      guarantee(mode_ == mode_t::candidate);
      raft_rpc_reply_t reply;
      if (network_->send_rpc(peer, request, interruptor, &reply) && reply_answers(peer, request, reply)) {
        const auto *answer = &std::get<raft_rpc_reply_t::request_vote_t>(reply.reply);
        new_mutex_acq_t acq(&mutex_, interruptor);
        guarantee(mode_ == mode_t::candidate);
        if (note_term_from_reply(answer->term, &acq)) return;
        if (answer->vote_granted) {
          votes->insert(peer);
          if (latest_state_.get_watchable()->get().config.is_quorum(*votes) && !election_won->is_pulsed()) {
            election_won->pulse();
          }
          return;
        }
      }
      // Undeliverable or refused: asked again until the attempt ends.
      backoff.failure(interruptor);
    }
  } catch (const interrupted_exc_t &) {
  }
}

template <class state_t>
bool raft_member_t<state_t>::note_term_from_reply(uint64_t term, const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ != mode_t::follower);
  const uint64_t seen_term = ps().current_term;
  if (term <= seen_term) return false;
  // Runs under the member's own drainer: a coroutine under the leader drainer cannot destroy it.
  coro_t::spawn_sometime([this, term, seen_term, keepalive = drainer_->lock()] {
    try {
      new_mutex_acq_t step_down(&mutex_, keepalive.get_drain_signal());
      if (ps().current_term != seen_term) return;
      if (mode_ != mode_t::follower) become_follower(&step_down);
      update_term(term, raft_member_id_t(), &step_down);
    } catch (const interrupted_exc_t &) {
    }
  });
  return true;
}

template <class state_t>
void raft_member_t<state_t>::wait_until_connected(const raft_member_id_t &peer, const signal_t *interruptor) {
  network_->get_peer_heartbeats()->run_key_until_satisfied(
      peer, [](const std::optional<uint64_t> *heartbeat) { return heartbeat != nullptr; }, interruptor);
}

template <class state_t>
bool raft_member_t<state_t>::reply_answers(const raft_member_id_t &peer, const raft_rpc_request_t<state_t> &request,
                                           const raft_rpc_reply_t &reply) {
  // Requests and replies list their kinds in the same order.
  const bool right_kind = reply.reply.index() == request.request.index();
  const bool adoptable = std::visit([](const auto &r) { return r.term != raft_last_term; }, reply.reply);
  if (right_kind && adoptable) return true;
  if (!log_prefix_.empty()) {
    logERR("%s: Dropped a Raft reply from member %s %s.", log_prefix_.c_str(), raft_member_id_text(peer).c_str(),
           right_kind ? "with a term that no term could follow" : "that answers another kind of request");
  }
  return false;
}
