/*
 * Keeps each other member's log in step with the leader's and finishes a joint configuration
 * change. Spawning gives each peer in the latest configuration a coroutine, a drainer that can
 * stop it and a match index, and takes all three away once the peer has left. Each coroutine
 * loops: it builds a request under the mutex, releases the mutex to send it, then takes it again
 * to record the answer. The caller passes its own mutex acquisition to the first two methods,
 * while the coroutines acquire the mutex themselves.
 */
#pragma once
// The bodies of raft_member_t's leader replication: one coroutine per other member that sends it the missing log
// entries, or the snapshot when it is behind the log, and reports its progress; the two steps of a configuration
// change; included by raft_member.hpp only.

#include <map>
#include <memory>

#include "io/network/tcp_listener.hpp"
#include "raft/raft_member.hpp"
#include "runtime/coroutines.hpp"

// May be called repeatedly with the same map: a peer that already has a drainer is skipped, so it
// never gets a second coroutine. The initial next index therefore matters only to peers added by
// this call.
template <class state_t>
void raft_member_t<state_t>::leader_spawn_update_coros(
    uint64_t initial_next_index, std::map<raft_member_id_t, std::unique_ptr<auto_drainer_t>> *update_drainers,
    const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ == mode_t::leader);
  // The latest configuration counts here, not the committed one, so a member being added starts to
  // receive entries before the change commits.
  const raft_complex_config_t config = latest_state_.get_watchable()->get().config;
  for (const raft_member_id_t &peer : config.get_all_members()) {
    if (peer == this_member_id_ || update_drainers->count(peer) == 1) continue;
    // Zero means nothing is confirmed yet. It must be set before the spawn, because the coroutine
    // checks on entry that the peer has a match index.
    match_indexes_[peer] = 0;
    std::unique_ptr<auto_drainer_t> &drainer = (*update_drainers)[peer];
    drainer = std::make_unique<auto_drainer_t>();
    coro_t::spawn_sometime([this, peer, initial_next_index, keepalive = drainer->lock()] {
      leader_send_updates(peer, initial_next_index, keepalive);
    });
  }
  for (auto it = update_drainers->begin(); it != update_drainers->end();) {
    guarantee(it->first != this_member_id_, "We shouldn't have spawned a coroutine to send updates to ourself");
    if (config.is_member(it->first)) {
      ++it;
      continue;
    }
    match_indexes_.erase(it->first);
    // Destroying the drainer signals the coroutine to stop and waits until it has released its
    // lock.
    it = update_drainers->erase(it);
  }
}

template <class state_t>
void raft_member_t<state_t>::leader_advance_config_change(const new_mutex_acq_t *acq) {
  guarantee(acq != nullptr);
  guarantee(mode_ == mode_t::leader);
  const raft_complex_config_t committed = committed_state_.get_watchable()->get().config;
  const raft_complex_config_t latest = latest_state_.get_watchable()->get().config;
  // A leader that votes in neither configuration any more hands over by moving on to the next term.
  if (!committed.is_voting_member(this_member_id_) && !latest.is_voting_member(this_member_id_)) {
    note_term_from_reply(ps().current_term + 1, acq);
    return;
  }
  // Both must be joint: the committed one shows that the joint entry is committed, the latest one
  // that its successor is not yet in the log. If the joint entry 20 commits, entry 21 is appended
  // with the new configuration; a second call then finds the latest no longer joint and appends
  // nothing.
  if (!committed.is_joint_consensus() || !latest.is_joint_consensus()) return;
  raft_log_entry_t<state_t> entry;
  entry.type = raft_log_entry_type_t::config;
  entry.term = ps().current_term;
  entry.config.emplace();
  entry.config->config = *latest.new_config;
  leader_append_log_entry(entry, acq);
}

template <class state_t>
void raft_member_t<state_t>::leader_send_updates(const raft_member_id_t &peer, uint64_t initial_next_index,
                                                 auto_drainer_t::lock_t keepalive) {
  const signal_t *interruptor = keepalive.get_drain_signal();
  guarantee(peer != this_member_id_);
  guarantee(mode_ == mode_t::leader);
  guarantee(match_indexes_.count(peer) == 1);
  uint64_t next_index = initial_next_index;
  // The commit index last sent to and accepted by the peer.
  uint64_t member_commit_index = 0;
  // A new leader contacts every peer once, even with nothing to send.
  bool send_even_if_empty = true;
  // The first retry only yields; then 100 ms, growing by half up to 1 s; one delivered message resets it.
  exponential_backoff_t backoff(100, 1000, 1.5, 0.0);
  try {
    for (;;) {
      wait_until_connected(peer, interruptor);
      std::unique_ptr<new_mutex_acq_t> acq = std::make_unique<new_mutex_acq_t>(&mutex_, interruptor);
      const uint64_t committed = committed_state_.get_watchable()->get().log_index;
      raft_rpc_request_t<state_t> request;
      // The entry at next_index is already folded into the snapshot, so it can't be sent from the
      // log. With prev_index 5, a next_index of 5 needs the snapshot, while 6 can still be served
      // with entries.
      if (next_index <= ps().log.prev_index) {
        typename raft_rpc_request_t<state_t>::install_snapshot_t &snapshot =
            request.request.template emplace<typename raft_rpc_request_t<state_t>::install_snapshot_t>();
        snapshot.term = ps().current_term;
        snapshot.leader_id = this_member_id_;
        snapshot.last_included_index = ps().log.prev_index;
        snapshot.last_included_term = ps().log.prev_term;
        snapshot.snapshot_state = ps().snapshot_state;
        snapshot.snapshot_config = ps().snapshot_config;
      } else if (next_index <= ps().log.get_latest_index() || member_commit_index < committed || send_even_if_empty) {
        typename raft_rpc_request_t<state_t>::append_entries_t &append =
            request.request.template emplace<typename raft_rpc_request_t<state_t>::append_entries_t>();
        append.term = ps().current_term;
        append.leader_id = this_member_id_;
        // The branch above took every next_index up to the log's prev_index, so this is at least
        // that prev_index and can't wrap below zero. With next_index 8 and latest index 10,
        // prev_index is 7 and entries 8 to 10 are carried.
        append.entries.prev_index = next_index - 1;
        append.entries.prev_term = ps().log.get_entry_term(next_index - 1);
        for (uint64_t i = next_index; i <= ps().log.get_latest_index(); ++i) {
          append.entries.append(ps().log.get_entry_ref(i));
        }
        append.leader_commit = committed;
        guarantee(append.entries.get_latest_index() == ps().log.get_latest_index());
      } else {
        guarantee(next_index == ps().log.get_latest_index() + 1);
        guarantee(member_commit_index == committed);
        // The mutex must be free during the wait, or no one could append or commit the entry being
        // waited for.
        acq.reset();
        run_until_satisfied_2(
            committed_state_.get_watchable().get(), latest_state_.get_watchable().get(),
            [&](const state_and_config_t &c, const state_and_config_t &l) {
              return c.log_index > member_commit_index || l.log_index >= next_index;
            },
            interruptor);
        continue;
      }

      acq.reset();
      raft_rpc_reply_t reply;
      // A failed send or an unsuitable reply leaves next_index as it was, so the next round builds
      // a fresh request from the state at that time.
      if (!network_->send_rpc(peer, request, interruptor, &reply) || !reply_answers(peer, request, reply)) {
        backoff.failure(interruptor);
        continue;
      }
      backoff.success();
      acq = std::make_unique<new_mutex_acq_t>(&mutex_, interruptor);
      if (const auto *snapshot =
              std::get_if<typename raft_rpc_request_t<state_t>::install_snapshot_t>(&request.request)) {
        if (note_term_from_reply(std::get<raft_rpc_reply_t::install_snapshot_t>(reply.reply).term, acq.get())) return;
        // The commit index sent to the peer stays unchanged here, so an append message carrying
        // the newer one follows the snapshot.
        next_index = snapshot->last_included_index + 1;
        if (match_indexes_.at(peer) < snapshot->last_included_index) {
          leader_update_match_index(peer, snapshot->last_included_index, acq.get());
        }
      } else {
        const auto &append = std::get<typename raft_rpc_request_t<state_t>::append_entries_t>(request.request);
        const auto &answer = std::get<raft_rpc_reply_t::append_entries_t>(reply.reply);
        if (note_term_from_reply(answer.term, acq.get())) return;
        if (answer.success) {
          // Progress comes from the request, not from the current log, which may have grown during
          // the send. If entries up to 10 were sent and the log now ends at 12, next_index becomes
          // 11 and the next round sends the rest.
          next_index = append.entries.get_latest_index() + 1;
          if (match_indexes_.at(peer) < append.entries.get_latest_index()) {
            leader_update_match_index(peer, append.entries.get_latest_index(), acq.get());
          }
          member_commit_index = append.leader_commit;
        } else {
          // The peer's log does not match at prev_index: one entry further back is tried.
          --next_index;
        }
      }
      // Reached only after an answer, so a failed first contact is repeated. A rejected empty
      // message is still followed up, because the lowered next_index now points at an existing
      // entry or into the snapshot.
      send_even_if_empty = false;
    }
  } catch (const interrupted_exc_t &) {
  }
}
