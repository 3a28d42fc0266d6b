#pragma once
// The secondary's side of replication: in one constructor call it registers with the primary's remote replicator
// server, backfills its store from the primary's replica in passes under the server's backfill throttler while it
// applies every streamed write at once to the keys already backfilled, then builds its own replica and tells the
// primary that it is ready. From then on it serves the primary's writes, reads and dummy writes through that
// replica until it is destroyed.
//
// A primary that breaks the protocol (a card for another branch or region, a write out of turn or twice, a request
// that only a ready replica takes before this one said it is ready, a backfill out of order), that drops this
// secondary's registration (it says so with a second introduction) or whose server disconnects loses this secondary
// with a log line: the failed signal is pulsed, the constructor throws backfill_failed_exc_t, and nothing more
// reaches the store; the owner then registers again. Introductions, writes and reads from any peer but the primary's
// are ignored.

#include <memory>
#include <set>
#include <string>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/timestamp_enforcer.hpp"
#include "raft/registrant.hpp"
#include "replication/backfill_metadata.hpp"
#include "replication/backfill_progress_tracker.hpp"
#include "replication/backfill_throttler.hpp"
#include "replication/backfillee.hpp"
#include "replication/branch_history_manager.hpp"
#include "replication/remote_replicator_client_tracker.hpp"
#include "replication/remote_replicator_metadata.hpp"
#include "replication/replica.hpp"

class remote_replicator_client_t {
 public:
  // Returns once the replica is ready. Throws interrupted_exc_t when the interruptor fires first, and
  // backfill_failed_exc_t when the primary or its backfiller broke the protocol or went away; either way the
  // registration is withdrawn.
  remote_replicator_client_t(backfill_throttler_t *backfill_throttler, const backfill_config_t &backfill_config,
                             backfill_progress_tracker_t *backfill_progress_tracker, mailbox_manager_t *mailbox_manager,
                             const server_id_t &server_id, backfill_throttler_t::priority_t::critical_t criticality,
                             const branch_id_t &branch_id,
                             const remote_replicator_server_bcard_t &remote_replicator_server_bcard,
                             const replica_bcard_t &replica_bcard, const server_id_t &primary_server_id,
                             store_view_t *store, branch_history_manager_t *branch_history_manager,
                             const signal_t *interruptor);
  // Deregisters first, then closes the mailboxes, waiting for their handlers.
  ~remote_replicator_client_t() = default;
  remote_replicator_client_t(const remote_replicator_client_t &) = delete;
  remote_replicator_client_t &operator=(const remote_replicator_client_t &) = delete;

  // Pulsed once the primary has broken the protocol or its server has disconnected; the client then does nothing
  // more and its owner destroys it.
  const signal_t *get_failed_signal() const { return &failed_; }

 private:
  enum class backfill_mode_t { PAUSED = 0, BACKFILLING = 1, STREAMING = 2 };
  class callback_t;
  // Fails the client when the primary's server disconnects.
  class disconnect_subscription_t : public signal_t::subscription_t {
   public:
    explicit disconnect_subscription_t(remote_replicator_client_t *parent) : parent_(parent) {}
    void run() override;

   private:
    remote_replicator_client_t *parent_;
  };

  void backfill(backfill_throttler_t *backfill_throttler, const backfill_config_t &backfill_config,
                backfill_progress_tracker_t *backfill_progress_tracker, const server_id_t &server_id,
                backfill_throttler_t::priority_t::critical_t criticality,
                const remote_replicator_server_bcard_t &remote_replicator_server_bcard,
                const replica_bcard_t &replica_bcard, const server_id_t &primary_server_id,
                branch_history_manager_t *branch_history_manager, const signal_t *interruptor);
  // Logs why the primary cannot be followed and pulses the failed signal (once): an error for a primary that broke
  // the protocol; for one whose server went away, which is how a cluster loses a server, an info line beside the
  // connection's own notice.
  void fail(const std::string &why, log_level_t level = log_level_error);
  // Throws backfill_failed_exc_t once failed.
  void check_failed() const;
  // False, after failing, for a nil reply address: the primary never sends one.
  bool check_reply_address(bool is_nil);
  // Takes the timestamp of a streamed write for its handler; false, after failing, for a timestamp that was dealt
  // with or taken by another write already.
  bool claim_timestamp(state_timestamp_t timestamp);
  void pulse_next_write_waiter();

  // Whether a message came from the primary's server; one from any other peer is ignored with a limited log line
  // that names what it was.
  bool from_primary(const peer_id_t &sender, const char *what);
  void on_intro(const remote_replicator_client_intro_t &intro);
  void on_write_async(const signal_t *interruptor, const write_t &write, state_timestamp_t timestamp,
                      order_token_t order_token, const mailbox_addr_t<void()> &ack_addr);
  void on_write_sync(const signal_t *interruptor, const write_t &write, state_timestamp_t timestamp,
                     order_token_t order_token, write_durability_t durability,
                     const mailbox_addr_t<void(write_response_t)> &ack_addr);
  void on_dummy(const signal_t *interruptor, const mailbox_addr_t<void(write_response_t)> &ack_addr);
  void on_read(const signal_t *interruptor, const read_t &read, state_timestamp_t min_timestamp,
               const mailbox_addr_t<void(read_response_t)> &ack_addr);

  mailbox_manager_t *mailbox_manager_;
  store_view_t *store_;
  region_t region_;
  branch_id_t branch_id_;
  backfill_mode_t mode_ = backfill_mode_t::PAUSED;
  std::unique_ptr<backfill_timestamp_tracker_t> tracker_;
  // The one streamed write that waits for the backfill to advance; null when none waits.
  cond_t *next_write_waiter_ = nullptr;
  std::unique_ptr<timestamp_enforcer_t> timestamp_enforcer_;
  std::unique_ptr<replica_t> replica_;
  // The peer of the primary's server, the only one whose introductions count.
  peer_id_t primary_peer_;
  // Pulsed once the first introduction is in; the tracker and the enforcer exist then.
  cond_t got_intro_;
  // Pulsed once the introduction is in and the tracker and the enforcer exist, and the backfill may begin.
  cond_t registered_;
  rwlock_t rwlock_;
  cond_t failed_;
  std::string failure_;
  disconnect_watcher_t primary_disconnected_;
  disconnect_subscription_t disconnect_subscription_;
  // Timestamps of streamed writes that have arrived and that the enforcer has not passed yet.
  std::set<uint64_t> claimed_timestamps_;
  remote_replicator_client_intro_t intro_;
  remote_replicator_client_bcard_t::intro_mailbox_t intro_mailbox_;
  remote_replicator_client_bcard_t::write_async_mailbox_t write_async_mailbox_;
  remote_replicator_client_bcard_t::write_sync_mailbox_t write_sync_mailbox_;
  remote_replicator_client_bcard_t::dummy_mailbox_t dummy_mailbox_;
  remote_replicator_client_bcard_t::read_mailbox_t read_mailbox_;
  // Last: destroyed first, which withdraws the registration.
  std::unique_ptr<registrant_t<remote_replicator_client_bcard_t>> registrant_;
};
