// A backfillee's session: the queue of received items, the passes that apply them to the store, the callback and
// progress after every committed part, and the acknowledgements of item memory and of the end of the session.

#include "replication/backfillee_session.hpp"

#include <stdint.h>

#include <utility>

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "replication/backfill_region.hpp"
#include "replication/version_blob.hpp"
#include "runtime/coroutines.hpp"
#include "store/store_backfill_exc.hpp"

namespace {

typedef key_range_t::right_bound_t right_bound_t;

// Every item credit is returned at least this often while the store applies items.
constexpr int64_t ack_interval_ms = 100;

}  // namespace

// Hands the queued items to one pass of the store.
class backfillee_t::session_t::producer_t : public store_view_t::backfill_item_producer_t {
 public:
  explicit producer_t(session_t *session) : session_(session) {
    coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() { ack_loop(keepalive); });
  }

  // Items come first, then the remaining stretch without items, then ABORT once the queue covers
  // nothing. For a queue from a to m with one item ending at e, the calls give the item, then the
  // edge m, then ABORT.
  continue_bool_t next_item_or_range(bool *is_item_out, backfill_item_t *item_out, right_bound_t *edge_out) override {
    backfill_item_seq_t<backfill_item_t> *items = &session_->items;
    if (!items->empty_of_items()) {
      *item_out = items->front();
      *is_item_out = true;
      // Removing the item shrinks the queue's memory size, which is how send_ack_items learns that
      // it was consumed. The bound is taken from the copy, not from the queue entry being deleted.
      items->delete_to_key(item_out->get_range().right);
      return continue_bool_t::CONTINUE;
    }
    if (!items->empty_domain()) {
      *is_item_out = false;
      *edge_out = items->get_right_key();
      items->delete_to_key(items->get_right_key());
      return continue_bool_t::CONTINUE;
    }
    return continue_bool_t::ABORT;
  }

  const region_map_t<binary_blob_t> &current_metainfo() override { return session_->metainfo; }

  void note_committed(const right_bound_t &progress) override { session_->on_commit(progress); }

 private:
  // Without this loop a long pass would return no credit until it ended, and the backfiller could
  // run out of room to send.
  void ack_loop(auto_drainer_t::lock_t keepalive) {
    try {
      while (true) {
        signal_timer_t interval(ack_interval_ms);
        wait_interruptible(&interval, keepalive.get_drain_signal());
        session_->send_ack_items();
      }
    } catch (const interrupted_exc_t &) {
    }
  }

  session_t *session_;
  // Declared last and so destroyed first: it waits for the loop to end while session_ is still
  // there.
  auto_drainer_t drainer_;
};

backfillee_t::session_t::session_t(backfillee_t *_parent, const right_bound_t &_threshold, callback_t *_callback)
    : parent(_parent),
      threshold(_threshold),
      callback(_callback),
      items(_parent->store->get_region().beg, _parent->store->get_region().end, _threshold) {
  coro_t::spawn_sometime([this, keepalive = drainer.lock()]() { run(keepalive); });
}

// A finished session must have acknowledged every byte it received; an abandoned or failed one may
// still hold some.
backfillee_t::session_t::~session_t() {
  guarantee(!done_cond.is_pulsed() || items_mem_size_unacked == 0, "we seem to have leaked some semaphore credits");
}

void backfillee_t::session_t::wait_done(const signal_t *interruptor) {
  {
    wait_any_t woken(&done_cond, &parent->failed, parent->backfiller_disconnected.get());
    wait_interruptible(&woken, interruptor);
  }
  // A session that ended before the disconnection is over.
  if (!done_cond.is_pulsed() && parent->backfiller_disconnected->is_pulsed())
    parent->fail("the backfiller's server disconnected");
  // A failure is thrown even if the session has also finished.
  parent->check_failed();
}

void backfillee_t::session_t::run(auto_drainer_t::lock_t keepalive) {
  with_priority_t priority(min_message_priority);
  const signal_t *interruptor = keepalive.get_drain_signal();
  const region_t &store_region = parent->store->get_region();
  try {
    send_mailbox(parent->mailbox_manager, parent->intro.begin_session_mailbox, parent->fifo_source.enter_write(),
                 threshold);
    // Only on_commit moves the threshold, so the loop follows what the store has committed, not
    // what has been received.
    while (threshold != store_region.inner.right) {
      while (items.empty_domain()) {
        // The acknowledgement may wait for the connection, and items (or the end of the session after them) may
        // arrive meanwhile: they are applied before the session ends, and no wait begins for items that are here.
        send_ack_items();
        if (!items.empty_domain())
          break;
        if (got_ack_end_session.is_pulsed()) {
          // Ended early, at the callback's request.
          guarantee(callback_returned_false);
          done_cond.pulse();
          return;
        }
        cond_t arrived;
        // The condition lives on this stack frame, so the pointer is cleared on both ways out of
        // the wait; otherwise on_items would pulse a dead object.
        items_cond = &arrived;
        wait_any_t woken(&arrived, &got_ack_end_session);
        try {
          wait_interruptible(&woken, interruptor);
        } catch (const interrupted_exc_t &) {
          items_cond = nullptr;
          throw;
        }
        items_cond = nullptr;
      }
      producer_t producer(this);
      try {
        // The pass is given everything up to the right end, though the queue may hold less. The
        // producer's ABORT cuts it short, and the loop then waits for more.
        parent->store->apply_backfill_items(backfill_region(store_region, threshold, store_region.inner.right),
                                            &producer, interruptor);
      } catch (const backfill_data_exc_t &e) {
        // The failure wakes wait_done, so done_cond stays unpulsed.
        parent->fail(std::string("the store refused the backfiller's items: ") + e.what());
        return;
      }
    }
    send_ack_items();
    // If the callback returned false, on_commit has already asked for the end, and a second
    // request would break the guarantee in send_end_session.
    if (!callback_returned_false)
      send_end_session();
    wait_interruptible(&got_ack_end_session, interruptor);
    guarantee(items.empty_domain());
    if (threshold == store_region.inner.right)
      parent->progress_tracker->is_ready = true;
    done_cond.pulse();
  } catch (const interrupted_exc_t &) {
  }
}

void backfillee_t::session_t::on_items(const region_map_t<version_t> &chunk_versions,
                                       backfill_item_seq_t<backfill_item_t> &&chunk) {
  const region_t &store_region = parent->store->get_region();
  const region_t chunk_region = backfill_region(store_region, chunk.get_left_key(), chunk.get_right_key());
  uint64_t mem_size = 0;
  for (const backfill_item_t &item : chunk) mem_size += item.get_mem_size();
  // The chunk must start exactly where the queue ends, so gaps and overlaps are refused, as are
  // versions for any other region. Sizes are summed in 64 bits and checked against the room left
  // in the 32-bit counter: with 4000000000 unacknowledged, at most 294967295 more is accepted.
  if (chunk.get_beg_hash() != items.get_beg_hash() || chunk.get_end_hash() != items.get_end_hash() ||
      chunk.get_left_key() != items.get_right_key() || chunk.get_right_key() > store_region.inner.right ||
      (chunk.empty_domain() && !chunk.empty_of_items()) || !(chunk_versions.get_domain() == chunk_region) ||
      mem_size != chunk.get_mem_size() || mem_size > UINT32_MAX - items_mem_size_unacked) {
    parent->fail("the backfiller sent items that do not continue the ones before them");
    return;
  }
  // The counter and the queue grow by the same amount, so an arrival does not change how much
  // counts as consumed.
  items_mem_size_unacked += chunk.get_mem_size();
  items.concat(std::move(chunk));
  // Versions build up over the whole session, because on_commit later cuts its part out of them.
  versions.concat(chunk_versions);
  metainfo = from_version_map(versions);
  if (items_cond != nullptr)
    items_cond->pulse_if_not_already_pulsed();
}

void backfillee_t::session_t::on_ack_end_session() {
  if (!sent_end_session) {
    parent->fail("the backfiller ended a session that was not asked to end");
    return;
  }
  got_ack_end_session.pulse_if_not_already_pulsed();
}

// Parts may still be committed after the callback has returned false. They move the threshold and
// count as steps, but the callback is not called again and the progress figure stays put.
void backfillee_t::session_t::on_commit(const right_bound_t &new_threshold) {
  if (!callback_returned_false) {
    const region_t chunk_region = backfill_region(parent->store->get_region(), threshold, new_threshold);
    if (!callback->on_chunk_applied(versions.mask(chunk_region))) {
      // Set before the request is sent, since run relies on it when the end is acknowledged early.
      callback_returned_false = true;
      send_end_session();
    }
    parent->progress_tracker->progress =
        new_threshold.unbounded ? 1.0 : parent->intro.progress_estimator.estimate_progress(new_threshold.key());
  }
  // Moved only now, because the region given to the callback starts at the old threshold.
  threshold = new_threshold;
  ++parent->progress_tracker->steps;
}

void backfillee_t::session_t::send_ack_items() {
  guarantee(items_mem_size_unacked >= items.get_mem_size());
  // What was received but is no longer queued has been consumed: 300000 unacknowledged with 120000
  // still queued returns 180000.
  const uint32_t consumed = items_mem_size_unacked - items.get_mem_size();
  if (consumed == 0)
    return;
  // Lowered before the send, which may wait; otherwise the ack loop could return the same bytes
  // again meanwhile.
  items_mem_size_unacked = items.get_mem_size();
  send_mailbox(parent->mailbox_manager, parent->intro.ack_items_mailbox, parent->fifo_source.enter_write(), consumed);
}

void backfillee_t::session_t::send_end_session() {
  guarantee(!sent_end_session);
  // Set before the send, so that the acknowledgement cannot arrive and be taken for an unrequested
  // one.
  sent_end_session = true;
  send_mailbox(parent->mailbox_manager, parent->intro.end_session_mailbox, parent->fifo_source.enter_write());
}
