#pragma once
// backfillee_t: the receiving end of a backfill. It registers with a backfiller through its card, streams the
// pre-items of its own store to it, and applies the items it receives to the store in sessions: each session runs
// from a threshold until the right end of the store's key range or until the caller's callback asks to stop, and the
// next one may start where it stopped. The pre-item stream runs on its own from construction until it has covered
// the store's key range.
//
// A backfiller that goes away or breaks the protocol ends the waits of the constructor and of run_session with
// backfill_failed_exc_t, after a log line; the backfillee is then of no further use and its owner destroys it.

#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "raft/registrant.hpp"
#include "replication/backfill_message_sink.hpp"
#include "replication/backfill_metadata.hpp"
#include "replication/backfill_progress_tracker.hpp"
#include "replication/branch_history_manager.hpp"
#include "store/store_view.hpp"

// The backfill cannot go on: the backfiller's server disconnected, or it broke the protocol.
class backfill_failed_exc_t : public std::runtime_error {
 public:
  explicit backfill_failed_exc_t(const std::string &what) : std::runtime_error(what) {}
};

class backfillee_t : public home_thread_mixin_debug_only_t {
 public:
  class callback_t {
   public:
    // The versions of a further part of the store that is now backfilled and committed; false ends the session as
    // soon as possible.
    virtual bool on_chunk_applied(const region_map_t<version_t> &chunk) = 0;

   protected:
    virtual ~callback_t() {}
  };

  // Returns once the backfiller has answered. Throws interrupted_exc_t, or backfill_failed_exc_t for a card that
  // does not cover the store with the same hash range, a backfiller that disconnects or a bad answer.
  backfillee_t(mailbox_manager_t *mailbox_manager, branch_history_manager_t *branch_history_manager,
               store_view_t *store, const backfiller_bcard_t &backfiller, const backfill_config_t &backfill_config,
               backfill_progress_tracker_t::progress_tracker_t *progress_tracker, const signal_t *interruptor);
  // Not while run_session runs.
  ~backfillee_t();
  backfillee_t(const backfillee_t &) = delete;
  backfillee_t &operator=(const backfillee_t &) = delete;

  // Applies items from the threshold on until the right end of the store's key range, or until the callback has
  // returned false and the backfiller has acknowledged the end. Throws interrupted_exc_t or backfill_failed_exc_t;
  // after either no further session may start.
  void run_session(callback_t *callback, const key_range_t::right_bound_t &threshold, const signal_t *interruptor);

  // How many changes the backfill has to bring at most, as the backfiller estimated it.
  uint64_t get_num_changes_estimate() const { return intro.num_changes_estimate; }

 private:
  class session_t;

  // Logs why the backfill cannot go on and ends every wait on the backfiller.
  void fail(const std::string &why);
  // Throws backfill_failed_exc_t once the backfill has failed.
  void check_failed() const;
  // Waits for the token's turn; false, after failing, for a token whose turn has passed.
  bool enter_sink(fifo_enforcer_sink_t::exit_write_t *exit, fifo_enforcer_write_token_t token,
                  const signal_t *interruptor);

  void send_pre_items(auto_drainer_t::lock_t keepalive);

  void on_items(const signal_t *interruptor, fifo_enforcer_write_token_t token, const region_map_t<version_t> &versions,
                const backfill_item_seq_t<backfill_item_t> &chunk);
  void on_ack_end_session(const signal_t *interruptor, fifo_enforcer_write_token_t token);
  void on_ack_pre_items(const signal_t *interruptor, fifo_enforcer_write_token_t token, uint32_t mem_size);

  mailbox_manager_t *const mailbox_manager;
  branch_history_manager_t *const branch_history_manager;
  store_view_t *const store;
  const backfill_config_t backfill_config;
  backfill_progress_tracker_t::progress_tracker_t *const progress_tracker;
  backfiller_bcard_t::intro_2_t intro;
  // Pulsed when the backfill has failed, with the reason.
  cond_t failed;
  std::string failure;
  std::unique_ptr<disconnect_watcher_t> backfiller_disconnected;
  fifo_enforcer_source_t fifo_source;
  backfill_message_sink_t fifo_sink;
  new_semaphore_t pre_item_throttler;
  // Holds the memory of the pre-items sent and not yet acknowledged.
  new_semaphore_in_line_t pre_item_throttler_acq;
  session_t *current_session = nullptr;
  bool session_interrupted = false;
  auto_drainer_t drainer;
  backfiller_bcard_t::intro_1_t::items_mailbox_t items_mailbox;
  backfiller_bcard_t::intro_1_t::ack_end_session_mailbox_t ack_end_session_mailbox;
  backfiller_bcard_t::intro_1_t::ack_pre_items_mailbox_t ack_pre_items_mailbox;
  std::unique_ptr<registrant_t<backfiller_bcard_t::intro_1_t>> registrant;
};
