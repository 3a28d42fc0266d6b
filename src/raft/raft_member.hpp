#pragma once
// One member of a Raft group that replicates a state machine: its published committed and latest states, how log
// entries become state, the commit rule, snapshots, the change lock and proposals, the readiness flags, and the
// modes (follower, candidate, leader) with the watchdogs, terms, vote requests and virtual heartbeats that move it
// between them, the leader's replication and configuration changes, and the answers to the other members' calls.
// Everything runs on the member's home thread; `mutex_` guards every field below it.

#include <stdint.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/archive/archive.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/concurrency/watchdog_timer.hpp"
#include "raft/raft_network_interface.hpp"
#include "raft/raft_storage_interface.hpp"

enum class raft_start_election_immediately_t { NO = 0, YES = 1 };
ARCHIVE_RANGED_ENUM(raft_start_election_immediately_t, int8_t, raft_start_election_immediately_t::NO,
                    raft_start_election_immediately_t::YES)

// A candidate's election attempt lasts between T/2 and T milliseconds; after each attempt that does not win, T grows
// by half (whole milliseconds) up to a ceiling.
constexpr int64_t raft_next_candidate_timeout_ms(int64_t timeout_ms, int64_t ceiling_ms) {
  return timeout_ms + timeout_ms / 2 < ceiling_ms ? timeout_ms + timeout_ms / 2 : ceiling_ms;
}

// A member never adopts this term, which no term could follow (its next election would have no term to stand
// in); messages and replies that carry it are dropped.
constexpr uint64_t raft_last_term = std::numeric_limits<uint64_t>::max();

template <class state_t>
class raft_member_t : public home_thread_mixin_debug_only_t {
 public:
  enum class mode_t { follower = 0, candidate = 1, leader = 2 };

  // A point of the replicated history: the state and configuration after every entry up to log_index.
  class state_and_config_t {
   public:
    state_and_config_t(uint64_t index, const state_t &s, const raft_complex_config_t &c)
        : log_index(index), state(s), config(c) {}
    uint64_t log_index;
    state_t state;
    raft_complex_config_t config;
    bool operator==(const state_and_config_t &other) const = default;
  };

  // The change lock: holds the member's mutex, so that a caller can read the latest state and propose in one step.
  class proposal_lock_t {
   public:
    // Throws interrupted_exc_t when the interruptor fires before the mutex is held.
    proposal_lock_t(raft_member_t *member, const signal_t *interruptor) : acq(&member->mutex_, interruptor) {}

   private:
    friend class raft_member_t;
    new_mutex_acq_t acq;
  };

  // The outcome of one proposal: true when its entry committed (a configuration change: when its final
  // configuration committed), false when this member gave up on it while leading, which leaves the outcome open.
  // Destroying the token early is allowed.
  class proposal_token_t {
   public:
    ~proposal_token_t() {
      if (registered_) member_->pending_proposals_.erase(registration_);
    }
    proposal_token_t(const proposal_token_t &) = delete;
    proposal_token_t &operator=(const proposal_token_t &) = delete;

    const signal_t *get_ready_signal() const { return result_.get_ready_signal(); }
    bool try_get_result(bool *out) const { return result_.try_get_value(out); }

   private:
    friend class raft_member_t;
    proposal_token_t(raft_member_t *member, uint64_t index, bool is_config)
        : member_(member), is_config_(is_config),
          registration_(member->pending_proposals_.emplace(index, this)), registered_(true) {}
    void finish(bool result) {
      registered_ = false;
      result_.pulse(result);
    }

    raft_member_t *member_;
    bool is_config_;
    typename std::multimap<uint64_t, proposal_token_t *>::iterator registration_;
    bool registered_;
    promise_t<bool> result_;
  };

  static constexpr int32_t watchdog_min_ms = 1000;
  static constexpr int32_t watchdog_max_ms = 2000;
  static constexpr int32_t max_candidate_timeout_ms = 30000;
  static constexpr int32_t snapshot_threshold = 20;

  // storage and network must outlive the member; an empty log_prefix silences its log lines.
  raft_member_t(const raft_member_id_t &this_member_id, raft_storage_interface_t<state_t> *storage,
                raft_network_interface_t<state_t> *network, const std::string &log_prefix,
                raft_start_election_immediately_t start_election_immediately);
  ~raft_member_t();
  raft_member_t(const raft_member_t &) = delete;
  raft_member_t &operator=(const raft_member_t &) = delete;

  std::unique_ptr<watchable_t<state_and_config_t>> get_committed_state() { return committed_state_.get_watchable(); }
  std::unique_ptr<watchable_t<state_and_config_t>> get_latest_state() { return latest_state_.get_watchable(); }
  std::unique_ptr<watchable_t<bool>> get_readiness_for_change() { return readiness_for_change_.get_watchable(); }
  std::unique_ptr<watchable_t<bool>> get_readiness_for_config_change() {
    return readiness_for_config_change_.get_watchable();
  }

  // Each answers nothing while the matching readiness flag is false (not leader, or no quorum reachable).
  std::unique_ptr<proposal_token_t> propose_change_internal(proposal_lock_t *lock,
                                                            const typename state_t::change_t &change);
  std::unique_ptr<proposal_token_t> propose_config_change_internal(proposal_lock_t *lock,
                                                                   const raft_config_t &new_config);
  std::unique_ptr<proposal_token_t> propose_noop_internal(proposal_lock_t *lock);

  // Handles a call from another member of the group and fills in the reply, of the request's kind. False when the
  // request was dropped, as no correct member could have sent it: then nothing is to be sent back.
  bool on_rpc(const raft_rpc_request_t<state_t> &request, raft_rpc_reply_t *reply_out);

 private:
  // Lets tests drive the internal operations under the member's own mutex.
  template <class>
  friend class raft_member_inspector_t;

  // What a message from a leader met: it was accepted, its term is older than ours (the sender is answered with our
  // term), or it contradicts what we know (it names us as its sender, a second leader for one term, or a term that
  // no term could follow) and is dropped with a log line.
  enum class leader_message_t { accepted, stale_term, dropped };
  // The common acceptance rule of everything that comes from a leader; the caller holds the mutex.
  leader_message_t on_rpc_from_leader(const raft_member_id_t &request_leader_id, uint64_t request_term,
                                      const new_mutex_acq_t *acq);

  bool on_request_vote_rpc(const typename raft_rpc_request_t<state_t>::request_vote_t &request,
                           raft_rpc_reply_t::request_vote_t *reply);
  bool on_install_snapshot_rpc(const typename raft_rpc_request_t<state_t>::install_snapshot_t &request,
                               raft_rpc_reply_t::install_snapshot_t *reply);
  bool on_append_entries_rpc(const typename raft_rpc_request_t<state_t>::append_entries_t &request,
                             raft_rpc_reply_t::append_entries_t *reply);
  void log_dropped_request(const raft_member_id_t &sender, uint64_t term, const char *what);

  const raft_persistent_state_t<state_t> &ps() const { return *storage_->get_state(); }

  static void apply_log_entries(state_and_config_t *s, const raft_log_t<state_t> &log, uint64_t first,
                                uint64_t last);
  void update_commit_index(uint64_t new_commit_index, const new_mutex_acq_t *acq);
  void leader_append_log_entry(const raft_log_entry_t<state_t> &entry, const new_mutex_acq_t *acq);
  void leader_update_match_index(const raft_member_id_t &peer, uint64_t new_value, const new_mutex_acq_t *acq);
  std::unique_ptr<proposal_token_t> leader_propose(proposal_lock_t *lock, raft_log_entry_t<state_t> entry,
                                                   bool is_config);
  void update_readiness_for_change();

  void on_election_watchdog();
  void candidate_and_leader_coro(std::unique_ptr<new_mutex_acq_t> acq, auto_drainer_t::lock_t leader_keepalive);
  bool candidate_run_election(std::unique_ptr<new_mutex_acq_t> *acq, const signal_t *election_timeout,
                              const signal_t *interruptor);
  // One peer's vote in one election attempt, asked until it is granted or the attempt ends.
  void candidate_request_vote(const raft_member_id_t &peer,
                              const typename raft_rpc_request_t<state_t>::request_vote_t &vote,
                              std::set<raft_member_id_t> *votes, cond_t *election_won,
                              auto_drainer_t::lock_t keepalive);
  // For coroutines under the leader drainer: a newer term in a reply makes the member a follower of that term,
  // through a coroutine of its own. True when the term was newer (the caller stops).
  bool note_term_from_reply(uint64_t term, const new_mutex_acq_t *acq);
  void wait_until_connected(const raft_member_id_t &peer, const signal_t *interruptor);
  // Whether the reply is of its request's kind and carries a term that can be adopted; any other reply of a peer is
  // dropped with a log line.
  bool reply_answers(const raft_member_id_t &peer, const raft_rpc_request_t<state_t> &request,
                     const raft_rpc_reply_t &reply);
  void leader_spawn_update_coros(uint64_t initial_next_index,
                                 std::map<raft_member_id_t, std::unique_ptr<auto_drainer_t>> *update_drainers,
                                 const new_mutex_acq_t *acq);
  void leader_send_updates(const raft_member_id_t &peer, uint64_t initial_next_index,
                           auto_drainer_t::lock_t keepalive);
  void leader_advance_config_change(const new_mutex_acq_t *acq);
  void become_follower(const new_mutex_acq_t *acq);
  void update_term(uint64_t new_term, const raft_member_id_t &new_voted_for, const new_mutex_acq_t *acq);
  void on_peer_heartbeat_change(const raft_member_id_t &member, const std::optional<uint64_t> *heartbeat);
  void accept_heartbeat(const raft_member_id_t &member, uint64_t term, auto_drainer_t::lock_t keepalive);
  void release_heartbeat_blockers();

  const raft_member_id_t this_member_id_;
  raft_storage_interface_t<state_t> *const storage_;
  raft_network_interface_t<state_t> *const network_;
  const std::string log_prefix_;

  watchable_variable_t<state_and_config_t> committed_state_;
  watchable_variable_t<state_and_config_t> latest_state_;
  mode_t mode_ = mode_t::follower;
  raft_member_id_t current_term_leader_id_;
  raft_member_id_t virtual_heartbeat_sender_;
  std::unique_ptr<watchdog_timer_t::blocker_t> election_heartbeat_blocker_;
  std::unique_ptr<watchdog_timer_t::blocker_t> contact_heartbeat_blocker_;
  // Leader only; empty in every other mode.
  std::map<raft_member_id_t, uint64_t> match_indexes_;
  watchable_variable_t<bool> readiness_for_change_{false};
  watchable_variable_t<bool> readiness_for_config_change_{false};
  std::multimap<uint64_t, proposal_token_t *> pending_proposals_;
  new_mutex_t mutex_;
  // The interruptor of waits for the mutex that nothing interrupts (construction, destruction, incoming messages).
  cond_t never_interrupted_;
  // Exists exactly while the member is candidate or leader.
  std::unique_ptr<auto_drainer_t> leader_drainer_;
  std::unique_ptr<auto_drainer_t> drainer_;
  std::unique_ptr<watchdog_timer_t> election_watchdog_;
  std::unique_ptr<watchdog_timer_t> leader_contact_watchdog_;
  std::unique_ptr<typename watchable_map_t<raft_member_id_t, std::optional<uint64_t>>::all_keys_subscription_t>
      peer_heartbeats_subscription_;
};

#include "raft/raft_member_impl.hpp"  // IWYU pragma: export
#include "raft/raft_member_replication_impl.hpp"  // IWYU pragma: export
#include "raft/raft_member_rpc_impl.hpp"  // IWYU pragma: export
#include "raft/raft_member_votes_impl.hpp"  // IWYU pragma: export
