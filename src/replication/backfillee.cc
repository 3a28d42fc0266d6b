// The backfillee: registration with the backfiller, the pre-item stream, the checks of what the backfiller sends,
// and the sessions its owner runs.

#include "replication/backfillee.hpp"

#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "replication/backfillee_session.hpp"
#include "replication/version_blob.hpp"
#include "runtime/coroutines.hpp"

namespace {

typedef key_range_t::right_bound_t right_bound_t;

// Fills one chunk with the store's pre-items until it reaches the chunk size.
class pre_item_chunk_consumer_t : public store_view_t::backfill_pre_item_consumer_t {
 public:
  // The chunk remains the caller's and must outlive the consumer, which only appends to it.
  pre_item_chunk_consumer_t(backfill_item_seq_t<backfill_pre_item_t> *chunk, uint32_t chunk_mem_size)
      : chunk_(chunk), chunk_mem_size_(chunk_mem_size) {}

  // The size is tested after the item is added, so a chunk can exceed the limit by part of its
  // last item. With a limit of 102400, a chunk at 102000 still takes an item of 1000 and stops at
  // 103000. An item larger than the whole limit is therefore still sent, alone if need be, and the
  // stream moves on.
  continue_bool_t accept_pre_item(const backfill_pre_item_t &item) override {
    backfill_pre_item_t copy = item;
    chunk_->push_back(std::move(copy));
    return chunk_->get_mem_size() >= chunk_mem_size_ ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }
  // A stretch without pre-items still has to extend the chunk, because the next chunk starts at
  // this one's right key. It does not stop the pass.
  continue_bool_t accept_empty_range(const right_bound_t &bound) override {
    chunk_->push_back_nothing(bound);
    return continue_bool_t::CONTINUE;
  }

 private:
  backfill_item_seq_t<backfill_pre_item_t> *chunk_;
  uint32_t chunk_mem_size_;
};

}  // namespace

// Registration publishes the mailbox addresses, so everything the handlers use is set up before
// it. The pre-item stream starts last, because it needs the answer's version map and mailbox
// address.
backfillee_t::backfillee_t(mailbox_manager_t *_mailbox_manager, branch_history_manager_t *_branch_history_manager,
                           store_view_t *_store, const backfiller_bcard_t &backfiller,
                           const backfill_config_t &_backfill_config,
                           backfill_progress_tracker_t::progress_tracker_t *_progress_tracker,
                           const signal_t *interruptor)
    : mailbox_manager(_mailbox_manager),
      branch_history_manager(_branch_history_manager),
      store(_store),
      backfill_config(_backfill_config),
      progress_tracker(_progress_tracker),
      pre_item_throttler(std::max<int64_t>(_backfill_config.pre_item_queue_mem_size, 1)),
      pre_item_throttler_acq(&pre_item_throttler, 0),
      items_mailbox(_mailbox_manager,
                    [this](const signal_t *i, const fifo_enforcer_write_token_t &t, const region_map_t<version_t> &v,
                           const backfill_item_seq_t<backfill_item_t> &c) { on_items(i, t, v, c); }),
      ack_end_session_mailbox(_mailbox_manager, [this](const signal_t *i, const fifo_enforcer_write_token_t &t) {
        on_ack_end_session(i, t);
      }),
      ack_pre_items_mailbox(_mailbox_manager,
                            [this](const signal_t *i, const fifo_enforcer_write_token_t &t, uint32_t m) {
                              on_ack_pre_items(i, t, m);
                            }) {
  const region_t &region = store->get_region();
  // Covering the keys is not enough: the hash ranges must be equal, since a session refuses chunks
  // whose hash bounds differ from its store's.
  if (!region_is_superset(backfiller.region, region) || region.beg != backfiller.region.beg ||
      region.end != backfiller.region.end) {
    fail("the backfiller's region does not cover this store's with the same hash range");
    check_failed();
  }
  // The watcher exists before the registration does, so the wait for the answer also ends if the
  // server goes away early.
  backfiller_disconnected =
      std::make_unique<disconnect_watcher_t>(mailbox_manager, backfiller.registrar.create_mailbox.get_peer());

  backfiller_bcard_t::intro_1_t intro_1;
  intro_1.config = backfill_config;
  intro_1.items_mailbox = items_mailbox.get_address();
  intro_1.ack_end_session_mailbox = ack_end_session_mailbox.get_address();
  intro_1.ack_pre_items_mailbox = ack_pre_items_mailbox.get_address();
  {
    read_token_t token;
    store->take_read_token(&token);
    intro_1.initial_version = to_version_map(store->read_metainfo(order_token_t(), &token, region, interruptor));
  }
  {
    // The history manager is used on its home thread; the end of the block returns to this one.
    on_thread_t thread_switcher(branch_history_manager->home_thread());
    branch_history_manager->export_branch_history(intro_1.initial_version, &intro_1.initial_version_history);
  }

  cond_t got_intro;
  backfiller_bcard_t::intro_1_t::intro_mailbox_t intro_mailbox(
      mailbox_manager, [&](const signal_t *, const backfiller_bcard_t::intro_2_t &intro_2) {
        // Only the first answer counts. A second one would replace the mailbox addresses and the
        // version map while other code may already be using them.
        if (got_intro.is_pulsed())
          return;
        intro = intro_2;
        got_intro.pulse();
      });
  intro_1.intro_mailbox = intro_mailbox.get_address();
  registrant = std::make_unique<registrant_t<backfiller_bcard_t::intro_1_t>>(mailbox_manager, backfiller.registrar,
                                                                              intro_1);
  {
    wait_any_t woken(&got_intro, &failed, backfiller_disconnected.get());
    wait_interruptible(&woken, interruptor);
  }
  // An answer that arrived before the disconnection is still accepted here; the first session then
  // reports the disconnection.
  if (backfiller_disconnected->is_pulsed() && !got_intro.is_pulsed())
    fail("the backfiller's server disconnected");
  check_failed();
  // send_pre_items masks this map with what is left of the store's region, so it has to cover
  // exactly that region.
  if (!(intro.common_version.get_domain() == region)) {
    fail("the backfiller answered for another region");
    check_failed();
  }

  {
    on_thread_t thread_switcher(branch_history_manager->home_thread());
    branch_history_manager->import_branch_history(intro.final_version_history);
  }
  // The drainer lock makes destruction wait for the stream, which uses this object throughout.
  coro_t::spawn_sometime([this, keepalive = drainer.lock()]() { send_pre_items(keepalive); });
}

// The registration goes first, then the mailboxes, then the pre-item stream.
backfillee_t::~backfillee_t() {
  guarantee(current_session == nullptr);
  registrant.reset();
}

// The first reason is kept and later calls do nothing. The text is stored before the pulse because
// woken waiters read it in check_failed.
void backfillee_t::fail(const std::string &why) {
  if (failed.is_pulsed())
    return;
  logWRN("A backfill cannot go on: %s", why.c_str());
  failure = why;
  failed.pulse();
}

void backfillee_t::check_failed() const {
  if (failed.is_pulsed())
    throw backfill_failed_exc_t(failure);
}

// After a failure every further message is dropped. A message already waiting for its turn when
// the failure comes leaves through interrupted_exc_t instead of returning false.
bool backfillee_t::enter_sink(fifo_enforcer_sink_t::exit_write_t *exit, fifo_enforcer_write_token_t token,
                              const signal_t *interruptor) {
  if (failed.is_pulsed())
    return false;
  if (!fifo_sink.enter(exit, token, &failed, interruptor)) {
    fail("the backfiller sent a message out of turn");
    return false;
  }
  return true;
}

void backfillee_t::send_pre_items(auto_drainer_t::lock_t keepalive) {
  with_priority_t priority(min_message_priority);
  const signal_t *interruptor = keepalive.get_drain_signal();
  const region_t &region = store->get_region();
  right_bound_t pre_item_sent_threshold(region.inner.left);
  try {
    while (pre_item_sent_threshold != region.inner.right) {
      // A full chunk's memory is reserved before the store produces anything, so the stream pauses
      // here while too much is unacknowledged.
      new_semaphore_in_line_t place(&pre_item_throttler, backfill_config.pre_item_chunk_mem_size);
      wait_interruptible(place.acquisition_signal(), interruptor);
      region_t rest = region;
      rest.inner.left = pre_item_sent_threshold.key();
      backfill_item_seq_t<backfill_pre_item_t> chunk(region.beg, region.end, pre_item_sent_threshold);
      pre_item_chunk_consumer_t consumer(&chunk, backfill_config.pre_item_chunk_mem_size);
      store->produce_backfill_pre_items(intro.common_version.mask(rest), &consumer, interruptor);
      // The reservation is corrected to the real size: a chunk of 30000 under a reservation of
      // 102400 gives 72400 back at once. The remainder joins the total held for unacknowledged
      // chunks before the send, so that an acknowledgement never finds less credit than it
      // returns.
      place.change_count(chunk.get_mem_size());
      pre_item_throttler_acq.transfer_in(std::move(place));
      guarantee(chunk.get_left_key() == pre_item_sent_threshold);
      pre_item_sent_threshold = chunk.get_right_key();
      // The token comes from the same source as the session messages, which puts everything sent
      // to the backfiller in one order.
      send_mailbox(mailbox_manager, intro.pre_items_mailbox, fifo_source.enter_write(), chunk);
    }
  } catch (const interrupted_exc_t &) {
  }
}

void backfillee_t::run_session(callback_t *callback, const right_bound_t &threshold, const signal_t *interruptor) {
  guarantee(current_session == nullptr);
  guarantee(!session_interrupted, "a session after an abandoned one");
  const key_range_t &keys = store->get_region().inner;
  // Both ends are allowed. A threshold at the right end applies nothing and goes straight to
  // ending the session.
  guarantee(right_bound_t(keys.left) <= threshold && threshold <= keys.right, "a session outside the store's keys");
  check_failed();
  session_t session(this, threshold, callback);
  current_session = &session;
  try {
    session.wait_done(interruptor);
  } catch (...) {
    // The pointer is cleared before unwinding destroys the session, so no handler can reach a dead
    // object. The flag makes handlers quietly drop messages still on their way for it, and bars
    // another session.
    current_session = nullptr;
    session_interrupted = true;
    throw;
  }
  current_session = nullptr;
}

void backfillee_t::on_items(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                            const region_map_t<version_t> &versions,
                            const backfill_item_seq_t<backfill_item_t> &chunk) {
  fifo_enforcer_sink_t::exit_write_t exit;
  // The sink is entered even when the session was abandoned, so that tokens keep being consumed in
  // order; only then is the message dropped.
  if (!enter_sink(&exit, token, interruptor) || session_interrupted)
    return;
  if (current_session == nullptr) {
    fail("the backfiller sent items outside a session");
    return;
  }
  backfill_item_seq_t<backfill_item_t> copy = chunk;
  current_session->on_items(versions, std::move(copy));
}

void backfillee_t::on_ack_end_session(const signal_t *interruptor, fifo_enforcer_write_token_t token) {
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor) || session_interrupted)
    return;
  if (current_session == nullptr) {
    fail("the backfiller ended a session outside a session");
    return;
  }
  current_session->on_ack_end_session();
}

void backfillee_t::on_ack_pre_items(const signal_t *interruptor, fifo_enforcer_write_token_t token,
                                    uint32_t mem_size) {
  // Unlike the other two handlers, this one ignores session_interrupted, because the pre-item
  // stream runs independently of sessions.
  fifo_enforcer_sink_t::exit_write_t exit;
  if (!enter_sink(&exit, token, interruptor))
    return;
  // The comparison is made in 64 bits before subtracting, so the count cannot go below zero. With
  // 102400 held, an acknowledgement of 40000 leaves 62400 and lets the stream reserve more; one of
  // 102401 fails the backfill.
  if (static_cast<int64_t>(mem_size) > pre_item_throttler_acq.count()) {
    fail("the backfiller acknowledged more pre-item bytes than were sent");
    return;
  }
  pre_item_throttler_acq.change_count(pre_item_throttler_acq.count() - mem_size);
}
