#pragma once
// backfiller_t: the sending end of a backfill. A replica keeps one over its store and publishes its card; each
// backfillee that registers gets a client, which works out the versions both stores share, answers the
// introduction, keeps the backfillee's pre-items and serves its sessions, accounting the memory of the items it has
// sent. A backfillee that breaks the protocol loses its registration, with a log line; nothing else is disturbed.

#include <stdint.h>

#include <memory>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "raft/registrar.hpp"
#include "replication/backfill_message_sink.hpp"
#include "replication/backfill_metadata.hpp"
#include "replication/branch_history_manager.hpp"
#include "store/store_view.hpp"

class backfiller_t : public home_thread_mixin_debug_only_t {
 public:
  class client_t;

  // On the store's home thread; registrations are accepted at once.
  backfiller_t(mailbox_manager_t *mailbox_manager, branch_history_manager_t *branch_history_manager,
               store_view_t *store);
  ~backfiller_t();
  backfiller_t(const backfiller_t &) = delete;
  backfiller_t &operator=(const backfiller_t &) = delete;

  backfiller_bcard_t get_business_card() const;

 private:
  mailbox_manager_t *mailbox_manager;
  branch_history_manager_t *branch_history_manager;
  store_view_t *store;
  std::unique_ptr<registrar_t<backfiller_bcard_t::intro_1_t, backfiller_t *, client_t>> registrar;
};

// One registered backfillee.
class backfiller_t::client_t {
 public:
  class session_t;

  // Reads the store's versions and the key distribution, and sends the answer to the introduction. An introduction
  // whose region the store cannot serve breaks the registration at once.
  client_t(backfiller_t *parent, const backfiller_bcard_t::intro_1_t &intro, const signal_t *interruptor);
  ~client_t();
  client_t(const client_t &) = delete;
  client_t &operator=(const client_t &) = delete;

  // Pulsed once the backfillee has broken the protocol; the registrar then ends the registration.
  const signal_t *get_broken_signal() const { return &broken; }

 private:
  friend class session_t;

  // Logs what the backfillee did wrong and breaks the registration; the session stops at once.
  void protocol_violation(const std::string &what);
  // Waits for the token's turn; false, after breaking the registration, for a token whose turn has passed.
  bool enter_sink(fifo_enforcer_sink_t::exit_write_t *exit, fifo_enforcer_write_token_t token,
                  const signal_t *interruptor);

  void on_pre_items(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                    const backfill_item_seq_t<backfill_pre_item_t> &chunk);
  void on_begin_session(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                        const key_range_t::right_bound_t &threshold);
  void on_end_session(const signal_t *interruptor, fifo_enforcer_write_token_t token);
  void on_ack_items(const signal_t *interruptor, fifo_enforcer_write_token_t token, uint32_t mem_size);

  backfiller_t *const parent;
  const backfiller_bcard_t::intro_1_t intro;
  // The region being backfilled: the domain of the backfillee's versions.
  const region_t full_region;
  // Pulsed once the backfillee has broken the protocol.
  cond_t broken;
  fifo_enforcer_source_t fifo_source;
  backfill_message_sink_t fifo_sink;
  // Per part of full_region, the timestamp up to which the backfillee's data agrees with ours.
  region_map_t<state_timestamp_t> common_version;
  // The pre-items received and not yet dropped, from the left edge of full_region.
  backfill_item_seq_t<backfill_pre_item_t> pre_items;
  new_semaphore_t item_throttler;
  // Holds the memory of the items sent and not yet acknowledged.
  new_semaphore_in_line_t item_throttler_acq;
  std::unique_ptr<session_t> current_session;
  backfiller_bcard_t::intro_2_t::pre_items_mailbox_t pre_items_mailbox;
  backfiller_bcard_t::intro_2_t::begin_session_mailbox_t begin_session_mailbox;
  backfiller_bcard_t::intro_2_t::end_session_mailbox_t end_session_mailbox;
  backfiller_bcard_t::intro_2_t::ack_items_mailbox_t ack_items_mailbox;
};
