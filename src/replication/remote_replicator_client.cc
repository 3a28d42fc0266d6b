// The remote replicator client: registration, the backfill passes, the switch to streaming, and the handlers of
// the streamed writes, reads and dummy writes.

#include "replication/remote_replicator_client.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "base/time.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "replication/version_blob.hpp"

// Records each backfilled chunk in the tracker, lets a waiting write go on when it can, and ends the pass when the
// store stops allowing backfills or a more urgent backfill wants the throttler's place.
class remote_replicator_client_t::callback_t : public backfillee_t::callback_t {
 public:
  callback_t(remote_replicator_client_t *parent, const signal_t *preempt_signal)
      : parent_(parent), preempt_signal_(preempt_signal) {}

  bool on_chunk_applied(const region_map_t<version_t> &chunk) override {
    // The chunk's pieces come key range by key range; the pieces of one key range must agree on their timestamp,
    // since the tracker keeps one per stretch of keys across the whole hash range.
    bool in_order = true;
    // With a region split by hash, one key range can come as several pieces. Given two pieces for
    // the keys up to m, both of timestamp 12, the first is recorded with bound m and the second is
    // merely compared. Recording it too would fail, because record_backfill() refuses a bound that
    // does not lie beyond the threshold.
    bool first = true;
    key_range_t last_keys;
    state_timestamp_t last_timestamp;
    chunk.visit([&](const region_t &piece, const version_t &version) {
      if (!in_order)
        return;
      if (!first && piece.inner == last_keys) {
        in_order = version.timestamp == last_timestamp;
        return;
      }
      first = false;
      last_keys = piece.inner;
      last_timestamp = version.timestamp;
      in_order = parent_->tracker_->record_backfill(piece.inner.right, version.timestamp);
    });
    if (!in_order) {
      parent_->fail("the primary's backfill sent data out of order");
      return false;
    }
    // This is the negated condition of the wait loop in on_write_async(), so a waiter is woken
    // when it can go on. A second entry makes the first one's bound final, and so does reaching
    // the region's end.
    if (parent_->mode_ != backfill_mode_t::BACKFILLING || parent_->tracker_->can_clip_next_write_backfilling())
      parent_->pulse_next_write_waiter();
    return parent_->store_->is_backfill_allowed() && !preempt_signal_->is_pulsed();
  }

 private:
  remote_replicator_client_t *parent_;
  const signal_t *preempt_signal_;
};

// Building the mailboxes reaches no one yet: their addresses leave this object on the card that
// backfill() hands to the registrant.
remote_replicator_client_t::remote_replicator_client_t(
    backfill_throttler_t *backfill_throttler, const backfill_config_t &backfill_config,
    backfill_progress_tracker_t *backfill_progress_tracker, mailbox_manager_t *mailbox_manager,
    const server_id_t &server_id, backfill_throttler_t::priority_t::critical_t criticality,
    const branch_id_t &branch_id, const remote_replicator_server_bcard_t &remote_replicator_server_bcard,
    const replica_bcard_t &replica_bcard, const server_id_t &primary_server_id, store_view_t *store,
    branch_history_manager_t *branch_history_manager, const signal_t *interruptor)
    : mailbox_manager_(mailbox_manager),
      store_(store),
      region_(store->get_region()),
      branch_id_(branch_id),
      primary_peer_(remote_replicator_server_bcard.registrar.create_mailbox.get_peer()),
      primary_disconnected_(mailbox_manager, primary_peer_),
      disconnect_subscription_(this),
      intro_mailbox_(mailbox_manager, remote_replicator_client_bcard_t::intro_mailbox_t::sender_function_t(
                                          [this](const signal_t *, const peer_id_t &sender,
                                                 const remote_replicator_client_intro_t &intro) {
                                            if (from_primary(sender, "An introduction"))
                                              on_intro(intro);
                                          })),
      write_async_mailbox_(mailbox_manager, remote_replicator_client_bcard_t::write_async_mailbox_t::sender_function_t(
                                                [this](const signal_t *i, const peer_id_t &sender, const write_t &w,
                                                       const state_timestamp_t &ts, const order_token_t &ot,
                                                       const mailbox_addr_t<void()> &ack) {
                                                  if (from_primary(sender, "A write"))
                                                    on_write_async(i, w, ts, ot, ack);
                                                })),
      write_sync_mailbox_(mailbox_manager,
                          remote_replicator_client_bcard_t::write_sync_mailbox_t::sender_function_t(
                              [this](const signal_t *i, const peer_id_t &sender, const write_t &w,
                                     const state_timestamp_t &ts, const order_token_t &ot, const write_durability_t &d,
                                     const mailbox_addr_t<void(write_response_t)> &ack) {
                                if (from_primary(sender, "A write"))
                                  on_write_sync(i, w, ts, ot, d, ack);
                              })),
      dummy_mailbox_(mailbox_manager, remote_replicator_client_bcard_t::dummy_mailbox_t::sender_function_t(
                                          [this](const signal_t *i, const peer_id_t &sender,
                                                 const mailbox_addr_t<void(write_response_t)> &ack) {
                                            if (from_primary(sender, "A dummy write"))
                                              on_dummy(i, ack);
                                          })),
      read_mailbox_(mailbox_manager,
                    remote_replicator_client_bcard_t::read_mailbox_t::sender_function_t(
                        [this](const signal_t *i, const peer_id_t &sender, const read_t &r, const state_timestamp_t &ts,
                               const mailbox_addr_t<void(read_response_t)> &ack) {
                          if (from_primary(sender, "A read"))
                            on_read(i, r, ts, ack);
                        })) {
  try {
    // Called from the body, when the members are built: if it throws, C++ destroys them in reverse
    // order of declaration, so registrant_ goes before the mailboxes its card names.
    backfill(backfill_throttler, backfill_config, backfill_progress_tracker, server_id, criticality,
             remote_replicator_server_bcard, replica_bcard, primary_server_id, branch_history_manager, interruptor);
  } catch (const interrupted_exc_t &) {
    // The waits inside backfill() watch both the interruptor and failed_, and either one surfaces
    // as interrupted_exc_t. When the interruptor is not pulsed, the cause was a failure, and
    // check_failed() replaces the exception with backfill_failed_exc_t. When both are pulsed, the
    // owner sees the interruption.
    if (!interruptor->is_pulsed())
      check_failed();
    throw;
  }
}

void remote_replicator_client_t::backfill(backfill_throttler_t *backfill_throttler,
                                          const backfill_config_t &backfill_config,
                                          backfill_progress_tracker_t *backfill_progress_tracker,
                                          const server_id_t &server_id,
                                          backfill_throttler_t::priority_t::critical_t criticality,
                                          const remote_replicator_server_bcard_t &remote_replicator_server_bcard,
                                          const replica_bcard_t &replica_bcard, const server_id_t &primary_server_id,
                                          branch_history_manager_t *branch_history_manager,
                                          const signal_t *interruptor) {
  // The primary's card comes from its own directory entry: one for another branch or region is the primary's fault.
  disconnect_subscription_.reset(&primary_disconnected_);
  if (remote_replicator_server_bcard.branch != branch_id_ || remote_replicator_server_bcard.region != region_)
    fail("the primary's card names another branch or region than the one this replica follows");
  if (remote_replicator_server_bcard.registrar.create_mailbox.is_nil() ||
      remote_replicator_server_bcard.registrar.delete_mailbox.is_nil() || replica_bcard.synchronize_mailbox.is_nil())
    fail("the primary's card lacks a mailbox");
  check_failed();
  wait_any_t stop(interruptor, &failed_);

  backfill_progress_tracker_t::progress_tracker_t *progress =
      backfill_progress_tracker->insert_progress_tracker(region_);
  progress->is_ready = false;
  progress->start_time = current_microtime();
  progress->source_server_id = primary_server_id;
  progress->progress = 0.0;
  const auto enter_stage = [progress](const char *stage) {
    progress->stage = stage;
    ++progress->steps;
  };

  enter_stage("waiting until the store allows a backfill");
  store_->wait_until_backfill_allowed(&stop);

  remote_replicator_client_bcard_t card;
  card.server_id = server_id;
  card.intro_mailbox = intro_mailbox_.get_address();
  card.write_async_mailbox = write_async_mailbox_.get_address();
  card.write_sync_mailbox = write_sync_mailbox_.get_address();
  card.dummy_mailbox = dummy_mailbox_.get_address();
  card.read_mailbox = read_mailbox_.get_address();
  // From here streamed writes can arrive, even ahead of the introduction; on_write_async() holds
  // them at registered_. The registrant is a member and not a local because the registration must
  // outlast this method.
  registrant_ = std::make_unique<registrant_t<remote_replicator_client_bcard_t>>(
      mailbox_manager_, remote_replicator_server_bcard.registrar, card);

  enter_stage("waiting for the primary's introduction");
  wait_interruptible(&got_intro_, &stop);
  registered_.pulse();

  enter_stage("waiting for the backfiller's answer");

  backfillee_t backfillee(mailbox_manager_, branch_history_manager, store_, replica_bcard.backfiller_bcard,
                          backfill_config, progress, &stop);

  // Each turn is one pass. If the region ends at z and the first pass is preempted at m, the
  // second starts at m, and the pass that reaches z ends the loop.
  while (tracker_->get_backfill_threshold() != region_.inner.right) {
    enter_stage("waiting until the store allows a backfill");
    store_->wait_until_backfill_allowed(&stop);
    enter_stage("waiting for its turn among the server's backfills");
    backfill_throttler_t::priority_t priority;
    priority.critical = criticality;
    priority.num_changes_estimate = backfillee.get_num_changes_estimate();
    backfill_throttler_t::lock_t throttler_lock(backfill_throttler, priority, &stop);

    guarantee(mode_ == backfill_mode_t::PAUSED);
    // The mode changes before the synchronization point is read below: from here a streamed write
    // waits while the first stretch can still grow, instead of being clipped at a bound that a
    // chunk may move.
    mode_ = backfill_mode_t::BACKFILLING;

    // The primary's replica has every write up to the point the streamed writes stand at, so that the backfilled
    // data is never older than what has been streamed.
    cond_t synchronized;
    // Declared after the condition it pulses, so it is destroyed first and its handler cannot
    // touch a dead condition.
    mailbox_t<void()> ack_mailbox(mailbox_manager_,
                                  [&](const signal_t *) { synchronized.pulse_if_not_already_pulsed(); });
    enter_stage("waiting for the primary's replica to apply the writes streamed so far");
    // If the streamed writes are dealt with up to 40, the primary's replica must reach 40 before
    // it sends data. A chunk of timestamp 39 would lack write 40, which was already skipped here
    // for those keys, and record_backfill() would refuse it.
    send_mailbox(mailbox_manager_, replica_bcard.synchronize_mailbox,
                 state_timestamp_t{timestamp_enforcer_->get_latest_all_before_completed()}, ack_mailbox.get_address());
    wait_interruptible(&synchronized, &stop);

    enter_stage("receiving the backfilled data");
    callback_t callback(this, throttler_lock.preempt_signal());
    backfillee.run_session(&callback, tracker_->get_backfill_threshold(), &stop);
    check_failed();

    // Between passes no chunk can move a bound, so writes are clipped without waiting. After the
    // last pass the mode stays BACKFILLING, and no write gets stuck: the last bound is then the
    // region's end, for which can_clip_next_write_backfilling() is true.
    if (tracker_->get_backfill_threshold() != region_.inner.right) {
      guarantee(mode_ == backfill_mode_t::BACKFILLING);
      mode_ = backfill_mode_t::PAUSED;
      pulse_next_write_waiter();
    }
  }

  // Every streamed write up to the last backfilled chunk's timestamp is dealt with before the replica takes over.
  enter_stage("waiting for the streamed writes to catch up with the backfilled data");
  // This wait must come before the write lock is taken, since the writes it waits for need the
  // read lock to get through on_write_async(). With stretches (m, 10) and (z, 14) it waits for
  // writes 11 to 14, after which the tracker has merged the two.
  timestamp_enforcer_->wait_all_before(tracker_->get_current_timestamp().num, &stop);
  // The write lock keeps the mode from changing while a streamed write stands between reading
  // mode_ and completing its timestamp. More writes may complete before the lock is granted, so
  // the check below asks the enforcer again.
  rwlock_acq_t switching(&rwlock_, access_t::write, &stop);
  if (!tracker_->is_homogeneous() ||
      tracker_->get_prev_timestamp().num != timestamp_enforcer_->get_latest_all_before_completed()) {
    fail("the primary's backfilled data and its streamed writes do not meet");
    check_failed();
  }
  // The replica starts from a single timestamp for the whole region, hence the test above. It must
  // exist before mode_ says STREAMING, because on_write_async() then uses replica_ without a
  // check.
  replica_ = std::make_unique<replica_t>(mailbox_manager_, store_, branch_history_manager, branch_id_,
                                         state_timestamp_t{timestamp_enforcer_->get_latest_all_before_completed()});
  tracker_.reset();
  mode_ = backfill_mode_t::STREAMING;
  pulse_next_write_waiter();
  switching.reset();

  // Sent last: a write with response, a dummy write or a read that arrives while replica_ is null
  // fails the client.
  send_mailbox(mailbox_manager_, intro_.ready_mailbox);
  enter_stage("done");
}

// The expected peer was taken from the registrar's mailbox address on the primary's card. The
// limiter is static, so the clients in this process share it. A foreign message does not fail the
// client.
bool remote_replicator_client_t::from_primary(const peer_id_t &sender, const char *what) {
  static log_rate_limit_t foreign_sender_limit(10000);
  if (sender == primary_peer_)
    return true;
  log_rate_limited(&foreign_sender_limit, log_level_warn,
                   "%s to a replica came from a peer other than its primary's server; it is ignored.", what);
  return false;
}

void remote_replicator_client_t::on_intro(const remote_replicator_client_intro_t &intro) {
  if (got_intro_.is_pulsed()) {
    fail("the primary dropped this replica's registration");
    return;
  }
  if (intro.ready_mailbox.is_nil()) {
    fail("the primary's introduction lacks a mailbox");
    return;
  }
  intro_ = intro;
  mode_ = backfill_mode_t::PAUSED;
  // Both start from the same point. With a begin point of 100, the first streamed write to be
  // dealt with is 101.
  timestamp_enforcer_ = std::make_unique<timestamp_enforcer_t>(intro.streaming_begin_point.num);
  tracker_ = std::make_unique<backfill_timestamp_tracker_t>(region_, intro.streaming_begin_point);
  got_intro_.pulse();
}

void remote_replicator_client_t::fail(const std::string &why, log_level_t level) {
  if (failed_.is_pulsed())
    return;
  failure_ = why;
  printf_buffer_t region_text;
  debug_print(&region_text, region_);
  log_formatted(__FILE__, __LINE__, level, "The replica of region %s stops following its primary: %s.",
                region_text.c_str(), why.c_str());
  // Pulsed after failure_ is set, since whoever it wakes may read the reason through
  // check_failed(). It also interrupts the handlers still waiting, through their stop signals.
  failed_.pulse();
}

void remote_replicator_client_t::disconnect_subscription_t::run() {
  parent_->fail("the primary's server disconnected", log_level_info);
}

void remote_replicator_client_t::check_failed() const {
  if (failed_.is_pulsed())
    throw backfill_failed_exc_t(failure_);
}

bool remote_replicator_client_t::check_reply_address(bool is_nil) {
  if (is_nil)
    fail("the primary sent a request without a reply address");
  return !is_nil;
}

bool remote_replicator_client_t::claim_timestamp(state_timestamp_t timestamp) {
  const uint64_t completed = timestamp_enforcer_->get_latest_all_before_completed();
  // Say completed is 20 and the set holds 19, 20, 21 and 23. The erase leaves 21 and 23, so the
  // set does not grow without end. Then 20 is refused as dealt with and 23 as taken, while 22 is
  // accepted although it comes after 23.
  claimed_timestamps_.erase(claimed_timestamps_.begin(), claimed_timestamps_.upper_bound(completed));
  if (timestamp.num <= completed || !claimed_timestamps_.insert(timestamp.num).second) {
    fail(strprintf("the primary sent the write of timestamp %llu out of turn",
                   static_cast<unsigned long long>(timestamp.num)));
    return false;
  }
  return true;
}

// The condition lives on the stack of the waiting on_write_async(). Two chunks may arrive before
// that handler runs again, so a second pulse must do no harm; the handler tests its own condition
// after each wake-up.
void remote_replicator_client_t::pulse_next_write_waiter() {
  if (next_write_waiter_ != nullptr)
    next_write_waiter_->pulse_if_not_already_pulsed();
}

void remote_replicator_client_t::on_write_async(const signal_t *interruptor, const write_t &write,
                                                state_timestamp_t timestamp, order_token_t order_token,
                                                const mailbox_addr_t<void()> &ack_addr) {
  if (!check_reply_address(ack_addr.is_nil()))
    return;
  wait_any_t stop(interruptor, &failed_);
  try {
    wait_interruptible(&registered_, &stop);
    if (!claim_timestamp(timestamp))
      return;
    // Handlers may run in any order: write 22 waits here until 21 is completed. The subtraction
    // cannot wrap, since claim_timestamp() refuses a timestamp that is not above the completed
    // one.
    timestamp_enforcer_->wait_all_before(timestamp.num - 1, &stop);
    // Held from the reading of mode_ until the timestamp is completed, so backfill() cannot switch
    // to the replica in between. The write itself runs after the release.
    rwlock_acq_t reading(&rwlock_, access_t::read, &stop);

    // Say the tracker holds (m, 10) and write 11 is next. Applying it up to m would raise that
    // stretch to 11, and a following chunk up to p at timestamp 10 would then be refused as older.
    // So the write waits until the bound is final. The mode is tested first because tracker_ is
    // null once streaming.
    while (mode_ == backfill_mode_t::BACKFILLING && !tracker_->can_clip_next_write_backfilling()) {
      cond_t cond;
      // There is one waiter at most: the enforcer holds write 12 back until 11 is completed, which
      // happens after this loop.
      guarantee(next_write_waiter_ == nullptr);
      next_write_waiter_ = &cond;
      try {
        wait_interruptible(&cond, &stop);
      } catch (const interrupted_exc_t &) {
        // The condition is a local of this turn of the loop, so the pointer must be cleared on the
        // exception's path as well.
        next_write_waiter_ = nullptr;
        throw;
      }
      next_write_waiter_ = nullptr;
    }

    if (mode_ == backfill_mode_t::STREAMING) {
      timestamp_enforcer_->complete(timestamp.num);
      reading.reset();
      write_response_t response;
      replica_->perform_write(write, timestamp, order_token, write_durability_t::soft, &stop, &response);
    } else {
      const region_t clipped = mode_ == backfill_mode_t::PAUSED ? tracker_->clip_next_write_paused(timestamp)
                                                                : tracker_->clip_next_write_backfilling(timestamp);
      tracker_->record_write(clipped, timestamp);
      write_token_t token;
      // The token is taken before complete() lets the next timestamp through, so tokens are taken
      // in timestamp order even though the store is written after the lock is released.
      store_->take_write_token(&token);
      timestamp_enforcer_->complete(timestamp.num);
      reading.reset();
      // An empty region means that the backfilled keys already hold this write, or that none are
      // backfilled yet. Nothing is stored, but the write is still acknowledged.
      if (!region_is_empty(clipped)) {
        const region_map_t<binary_blob_t> metainfo = version_metainfo(clipped, version_t(branch_id_, timestamp));
        write_t cut;
        // When the write touches no key of the clipped region, the metainfo is still advanced, so
        // that the store's version keeps step with the tracker.
        if (write.shard(clipped, &cut)) {
          write_response_t response;
          store_->write(metainfo, cut, &response, write_durability_t::soft, timestamp, order_token, &token, &stop);
        } else {
          store_->write_metainfo(metainfo, order_token, &token, write_durability_t::soft, &stop);
        }
      }
    }
  } catch (const interrupted_exc_t &) {
    // The client is going away or has failed: no acknowledgement.
    return;
  } catch (const write_out_of_turn_exc_t &exc) {
    fail(exc.what());
    return;
  }
  send_mailbox(mailbox_manager_, ack_addr);
}

void remote_replicator_client_t::on_write_sync(const signal_t *interruptor, const write_t &write,
                                               state_timestamp_t timestamp, order_token_t order_token,
                                               write_durability_t durability,
                                               const mailbox_addr_t<void(write_response_t)> &ack_addr) {
  if (failed_.is_pulsed() || !check_reply_address(ack_addr.is_nil()))
    return;
  // This test must precede claim_timestamp(), which uses the enforcer: once replica_ is set, the
  // introduction has created it.
  if (replica_ == nullptr) {
    fail("the primary sent a write with response before this replica was ready");
    return;
  }
  if (!claim_timestamp(timestamp))
    return;
  wait_any_t stop(interruptor, &failed_);
  write_response_t response;
  try {
    // Unlike on_write_async(), this handler does not wait for earlier timestamps; it completes its
    // own at once and passes the primary's choice of durability on.
    timestamp_enforcer_->complete(timestamp.num);
    replica_->perform_write(write, timestamp, order_token, durability, &stop, &response);
  } catch (const interrupted_exc_t &) {
    return;
  } catch (const write_out_of_turn_exc_t &exc) {
    fail(exc.what());
    return;
  }
  send_mailbox(mailbox_manager_, ack_addr, response);
}

void remote_replicator_client_t::on_dummy(const signal_t *interruptor,
                                          const mailbox_addr_t<void(write_response_t)> &ack_addr) {
  if (failed_.is_pulsed() || !check_reply_address(ack_addr.is_nil()))
    return;
  if (replica_ == nullptr) {
    fail("the primary sent a dummy write before this replica was ready");
    return;
  }
  wait_any_t stop(interruptor, &failed_);
  write_response_t response;
  try {
    // A dummy write carries no timestamp, so nothing is claimed or completed for it.
    replica_->perform_dummy_write(&stop, &response);
  } catch (const interrupted_exc_t &) {
    return;
  }
  send_mailbox(mailbox_manager_, ack_addr, response);
}

void remote_replicator_client_t::on_read(const signal_t *interruptor, const read_t &read,
                                         state_timestamp_t min_timestamp,
                                         const mailbox_addr_t<void(read_response_t)> &ack_addr) {
  if (failed_.is_pulsed() || !check_reply_address(ack_addr.is_nil()))
    return;
  if (replica_ == nullptr) {
    fail("the primary sent a read before this replica was ready");
    return;
  }
  wait_any_t stop(interruptor, &failed_);
  read_response_t response;
  try {
    // The minimum timestamp is handed to the replica; this handler does not wait on the enforcer
    // itself. An interrupted read gets no reply.
    replica_->perform_read(read, min_timestamp, &stop, &response);
  } catch (const interrupted_exc_t &) {
    return;
  }
  send_mailbox(mailbox_manager_, ack_addr, response);
}
