#pragma once
// The bodies of raft_member_t's handlers of incoming calls (request vote, install snapshot, append entries);
// included by raft_member.hpp only. Each handler holds the mutex from start to end, and every storage write it makes
// is durable before its reply exists. A request that contradicts what this member knows for sure (its own id as the
// candidate, a second leader for one term, a rewrite of committed entries) cannot come from a correct member: it is
// dropped with a log line and no reply, and nothing of it is stored beyond the newer term it may carry.

#include <algorithm>

#include "base/logger.hpp"
#include "raft/raft_member.hpp"

template <class state_t>
bool raft_member_t<state_t>::on_rpc(const raft_rpc_request_t<state_t> &request, raft_rpc_reply_t *reply_out) {
  if (const auto *vote = std::get_if<typename raft_rpc_request_t<state_t>::request_vote_t>(&request.request)) {
    return on_request_vote_rpc(*vote, &reply_out->reply.template emplace<raft_rpc_reply_t::request_vote_t>());
  }
  if (const auto *snapshot = std::get_if<typename raft_rpc_request_t<state_t>::install_snapshot_t>(&request.request)) {
    return on_install_snapshot_rpc(*snapshot,
                                   &reply_out->reply.template emplace<raft_rpc_reply_t::install_snapshot_t>());
  }
  const auto *append = std::get_if<typename raft_rpc_request_t<state_t>::append_entries_t>(&request.request);
  if (append == nullptr) unreachable();
  return on_append_entries_rpc(*append, &reply_out->reply.template emplace<raft_rpc_reply_t::append_entries_t>());
}

template <class state_t>
bool raft_member_t<state_t>::on_request_vote_rpc(const typename raft_rpc_request_t<state_t>::request_vote_t &request,
                                                 raft_rpc_reply_t::request_vote_t *reply) {
  new_mutex_acq_t acq(&mutex_, &never_interrupted_);
  const uint64_t our_index = ps().log.get_latest_index();
  const uint64_t our_term = ps().log.get_entry_term(our_index);
  const bool up_to_date = request.last_log_term > our_term ||
                          (request.last_log_term == our_term && request.last_log_index >= our_index);
  if (request.candidate_id == this_member_id_) {
    log_dropped_request(request.candidate_id, request.term, "a vote request that names this member as its candidate");
    return false;
  }
  if (request.term == raft_last_term) {
    log_dropped_request(request.candidate_id, request.term, "a term that no term could follow");
    return false;
  }
  // A log at least as up to date as ours holds every entry we know to be committed.
  guarantee(our_index >= ps().commit_index);
  if (up_to_date && request.last_log_index < ps().commit_index) {
    log_dropped_request(request.candidate_id, request.term,
                        "a vote request whose log ends before entries committed here");
    return false;
  }
  reply->vote_granted = false;
  // A leader does not let a stranger to its configuration unseat it, and a follower that heard from its leader
  // within the last second does not help anyone replace it.
  if ((mode_ == mode_t::leader && !latest_state_.get_watchable()->get().config.is_member(request.candidate_id)) ||
      (mode_ == mode_t::follower && leader_contact_watchdog_->is_touched())) {
    reply->term = ps().current_term;
    return true;
  }
  if (request.term > ps().current_term) {
    if (mode_ != mode_t::follower) become_follower(&acq);
    update_term(request.term, raft_member_id_t(), &acq);
  }
  reply->term = ps().current_term;
  if (request.term < ps().current_term) return true;
  if (mode_ != mode_t::follower) {
    guarantee(ps().voted_for == this_member_id_, "We should have voted for ourself already.");
  }
  if (!ps().voted_for.is_nil() && ps().voted_for != request.candidate_id) return true;
  if (!up_to_date) return true;
  storage_->store_term_and_vote(ps().current_term, request.candidate_id);
  election_watchdog_->notify();
  reply->vote_granted = true;
  return true;
}

template <class state_t>
bool raft_member_t<state_t>::on_install_snapshot_rpc(
    const typename raft_rpc_request_t<state_t>::install_snapshot_t &request, raft_rpc_reply_t::install_snapshot_t *reply) {
  new_mutex_acq_t acq(&mutex_, &never_interrupted_);
  const leader_message_t accepted = on_rpc_from_leader(request.leader_id, request.term, &acq);
  if (accepted == leader_message_t::dropped) return false;
  reply->term = ps().current_term;
  if (accepted == leader_message_t::stale_term) return true;

  const raft_log_t<state_t> &log = ps().log;
  if (request.last_included_index <= log.prev_index) {
    // Not newer than our own snapshot, whose last entry is committed.
    if (request.last_included_index == log.prev_index && request.last_included_term != log.prev_term) {
      log_dropped_request(request.leader_id, request.term, "a snapshot that ends at a committed entry of another term");
      return false;
    }
    return true;
  }
  const bool prefix_of_our_log = request.last_included_index <= log.get_latest_index() &&
                                 log.get_entry_term(request.last_included_index) == request.last_included_term;
  if (prefix_of_our_log) {
    storage_->store_snapshot(request.snapshot_state, request.snapshot_config, false, request.last_included_index,
                             request.last_included_term, std::max(ps().commit_index, request.last_included_index));
  } else {
    // Our log differs from the snapshot at its end: every entry of ours up to there must be uncommitted.
    if (request.last_included_index <= ps().commit_index) {
      log_dropped_request(request.leader_id, request.term, "a snapshot that contradicts entries committed here");
      return false;
    }
    storage_->store_snapshot(request.snapshot_state, request.snapshot_config, true, request.last_included_index,
                             request.last_included_term, request.last_included_index);
  }
  guarantee(ps().log.prev_index == request.last_included_index);
  guarantee(ps().log.prev_term == request.last_included_term);
  if (!prefix_of_our_log) {
    latest_state_.set_value(state_and_config_t(ps().log.prev_index, ps().snapshot_state, ps().snapshot_config));
  }
  if (request.last_included_index > committed_state_.get_watchable()->get().log_index) {
    guarantee(ps().commit_index == request.last_included_index);
    committed_state_.set_value(
        state_and_config_t(request.last_included_index, ps().snapshot_state, ps().snapshot_config));
  }
  return true;
}

template <class state_t>
bool raft_member_t<state_t>::on_append_entries_rpc(const typename raft_rpc_request_t<state_t>::append_entries_t &request,
                                                   raft_rpc_reply_t::append_entries_t *reply) {
  new_mutex_acq_t acq(&mutex_, &never_interrupted_);
  const leader_message_t accepted = on_rpc_from_leader(request.leader_id, request.term, &acq);
  if (accepted == leader_message_t::dropped) return false;
  reply->term = ps().current_term;
  reply->success = false;
  if (accepted == leader_message_t::stale_term) return true;

  const raft_log_t<state_t> &log = ps().log;
  const raft_log_t<state_t> &entries = request.entries;
  // We lack entries before the ones carried, or ours before them differ; an entry inside our snapshot is committed
  // and needs no check.
  if (entries.prev_index > log.get_latest_index()) return true;
  if (entries.prev_index >= log.prev_index && log.get_entry_term(entries.prev_index) != entries.prev_term) return true;

  const uint64_t overlap_end = std::min(entries.get_latest_index(), log.get_latest_index());
  uint64_t first_nonmatching_index = 0;
  bool found_difference = false;
  for (uint64_t i = std::max(log.prev_index, entries.prev_index) + 1; i <= overlap_end; ++i) {
    if (log.get_entry_term(i) != entries.get_entry_term(i)) {
      first_nonmatching_index = i;
      found_difference = true;
      break;
    }
  }
  if (!found_difference && entries.get_latest_index() > log.get_latest_index()) {
    first_nonmatching_index = log.get_latest_index() + 1;
  }
  // A shorter or older message that agrees with our log never truncates it.
  if (first_nonmatching_index != 0) {
    if (first_nonmatching_index <= ps().commit_index) {
      log_dropped_request(request.leader_id, request.term, "entries that replace entries committed here");
      return false;
    }
    storage_->store_log_tail(entries, first_nonmatching_index);
  }

  if (found_difference || latest_state_.get_watchable()->get().log_index < ps().log.get_latest_index()) {
    latest_state_.apply_atomic_op([&](state_and_config_t *s) {
      if (found_difference) *s = committed_state_.get_watchable()->get();
      apply_log_entries(s, ps().log, s->log_index + 1, ps().log.get_latest_index());
      return true;
    });
  }
  // Only entries this message showed to match the leader's log may be committed on its word.
  const uint64_t new_commit_index = std::min(request.leader_commit, entries.get_latest_index());
  if (new_commit_index > committed_state_.get_watchable()->get().log_index) {
    update_commit_index(new_commit_index, &acq);
  }
  reply->success = true;
  return true;
}

template <class state_t>
void raft_member_t<state_t>::log_dropped_request(const raft_member_id_t &sender, uint64_t term, const char *what) {
  if (log_prefix_.empty()) return;
  logERR("%s: Dropped a Raft message for term %llu from member %s: %s.", log_prefix_.c_str(),
         static_cast<unsigned long long>(term), raft_member_id_text(sender).c_str(), what);
}
