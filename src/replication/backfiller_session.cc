// A backfiller's session: the loop that reserves, makes and sends item chunks, the pre-items lent to the store's
// walk, and the consumer that builds each chunk with the versions of the keys it covers.

#include "replication/backfiller_session.hpp"

#include <utility>

#include "btree/backfill.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "replication/backfill_region.hpp"
#include "replication/version_blob.hpp"
#include "runtime/coroutines.hpp"
#include "store/store_backfill_exc.hpp"

namespace {

typedef key_range_t::right_bound_t right_bound_t;

// Builds one chunk from what the store hands out, with the versions of every key range it covers.
class chunk_consumer_t : public store_view_t::backfill_item_consumer_t {
 public:
  chunk_consumer_t(const region_t &hashes, backfill_item_seq_t<backfill_item_t> *chunk,
                   region_map_t<version_t> *metainfo)
      : hashes_(hashes), chunk_(chunk), metainfo_(metainfo) {
    guarantee(chunk->get_mem_size() == 0);
  }

  void accept_item(const region_map_t<binary_blob_t> &metainfo, backfill_item_t &&item) override {
    extend_metainfo(metainfo, item.get_range().right);
    chunk_->push_back(std::move(item));
  }

  void accept_empty_range(const region_map_t<binary_blob_t> &metainfo, const right_bound_t &bound) override {
    extend_metainfo(metainfo, bound);
    chunk_->push_back_nothing(bound);
  }

 private:
  void extend_metainfo(const region_map_t<binary_blob_t> &metainfo, const right_bound_t &bound) {
    if (chunk_->get_right_key() == bound)
      return;
    metainfo_->concat(to_version_map(metainfo.mask(backfill_region(hashes_, chunk_->get_right_key(), bound))));
  }

  region_t hashes_;
  backfill_item_seq_t<backfill_item_t> *chunk_;
  region_map_t<version_t> *metainfo_;
};

}  // namespace

backfiller_t::client_t::session_t::session_t(client_t *_parent, const right_bound_t &_threshold)
    : parent(_parent), threshold(_threshold) {
  coro_t::spawn_sometime([this, keepalive = drainer.lock()]() { run(keepalive); });
}

void backfiller_t::client_t::session_t::run(auto_drainer_t::lock_t keepalive) {
  with_priority_t priority(min_message_priority);
  // A broken backfillee ends the session as its end would.
  wait_any_t stop(keepalive.get_drain_signal(), &parent->broken);
  const signal_t *interruptor = &stop;
  try {
    while (threshold != parent->full_region.inner.right) {
      new_semaphore_in_line_t reservation(&parent->item_throttler, parent->intro.config.item_chunk_mem_size);
      wait_interruptible(reservation.acquisition_signal(), interruptor);
      // A chunk may reach only as far as the pre-items received; it waits until they reach past the threshold,
      // and again when the store could not make progress with what there was.
      bool progress = false;
      while (!progress) {
        while (parent->pre_items.get_right_key() <= threshold) wait_for_pre_items(interruptor);
        if (!parent->pre_items.empty_of_items() && parent->pre_items.front().range.right <= threshold) {
          parent->protocol_violation("sent pre-items left of the session it had begun");
          return;
        }
        progress = send_chunk(interruptor, &reservation);
        if (parent->broken.is_pulsed())
          return;
      }
    }
  } catch (const interrupted_exc_t &) {
    // Drained or broken: the reservation and the borrowed pre-items are back, the chunk in the making is dropped.
  }
}

void backfiller_t::client_t::session_t::wait_for_pre_items(const signal_t *interruptor) {
  cond_t arrived;
  pulse_when_pre_items_arrive = &arrived;
  try {
    wait_interruptible(&arrived, interruptor);
  } catch (const interrupted_exc_t &) {
    pulse_when_pre_items_arrive = nullptr;
    throw;
  }
  pulse_when_pre_items_arrive = nullptr;
}

bool backfiller_t::client_t::session_t::send_chunk(const signal_t *interruptor, new_semaphore_in_line_t *reservation) {
  const region_t &full = parent->full_region;
  const region_t chunk_region = backfill_region(full, threshold, full.inner.right);
  backfill_item_seq_t<backfill_item_t> chunk(full.beg, full.end, threshold);
  region_map_t<version_t> versions;
  {
    item_seq_pre_item_producer_t producer(&parent->pre_items, threshold);
    chunk_consumer_t consumer(full, &chunk, &versions);
    backfill_memory_budget_t budget(static_cast<int32_t>(parent->intro.config.item_chunk_mem_size));
    try {
      parent->parent->store->produce_backfill_items(parent->common_version.mask(chunk_region), &producer,
                                                    &consumer, &budget, interruptor);
    } catch (const backfill_data_exc_t &e) {
      parent->protocol_violation(std::string("sent pre-items that the store refused: ") + e.what());
      return false;
    }
  }
  if (chunk.get_left_key() == chunk.get_right_key()) {
    // The pre-items beyond what the store had consumed have not arrived; wait for more.
    if (parent->pre_items.get_right_key() > threshold)
      wait_for_pre_items(interruptor);
    return false;
  }

  reservation->change_count(chunk.get_mem_size());
  parent->item_throttler_acq.transfer_in(std::move(*reservation));
  guarantee(chunk.get_left_key() == threshold);

  // Nothing below waits interruptibly: the chunk goes out whole, with the bookkeeping that follows it.
  threshold = chunk.get_right_key();
  versions.visit([&](const region_t &r, const version_t &v) { parent->common_version.update(r, v.timestamp); });
  send_mailbox(parent->parent->mailbox_manager, parent->intro.items_mailbox, parent->fifo_source.enter_write(),
               versions, chunk);

  const uint32_t pre_items_size = parent->pre_items.get_mem_size();
  parent->pre_items.delete_to_key(threshold);
  parent->pre_items.push_front_nothing(right_bound_t(full.inner.left));
  if (parent->pre_items.get_mem_size() < pre_items_size) {
    send_mailbox(parent->parent->mailbox_manager, parent->intro.ack_pre_items_mailbox,
                 parent->fifo_source.enter_write(), pre_items_size - parent->pre_items.get_mem_size());
  }
  return true;
}

item_seq_pre_item_producer_t::item_seq_pre_item_producer_t(backfill_item_seq_t<backfill_pre_item_t> *_pre_items,
                                                           const right_bound_t &cursor)
    : pre_items(_pre_items),
      temp_buf(_pre_items->get_beg_hash(), _pre_items->get_end_hash(), _pre_items->get_left_key()),
      last_cursor(cursor) {
  guarantee(pre_items->get_left_key() <= last_cursor);
  guarantee(pre_items->get_right_key() >= last_cursor);
  guarantee(pre_items->empty_of_items() || pre_items->front().range.right > last_cursor,
            "We're trying to start iteration after the first pre-item. This probably indicates that we skipped "
            "backfilling part of the key-space.");
}

item_seq_pre_item_producer_t::~item_seq_pre_item_producer_t() {
  temp_buf.concat(std::move(*pre_items));
  *pre_items = std::move(temp_buf);
}

continue_bool_t item_seq_pre_item_producer_t::take_pre_items(
    right_bound_t *cursor_inout, const right_bound_t &limit,
    const std::function<void(const backfill_pre_item_t &)> &callback) {
  guarantee(last_cursor == *cursor_inout);
  if (*cursor_inout == pre_items->get_right_key())
    return continue_bool_t::ABORT;
  right_bound_t new_cursor;
  while (true) {
    if (pre_items->empty_of_items()) {
      new_cursor = std::min(pre_items->get_right_key(), limit);
      break;
    }
    const backfill_pre_item_t &first = pre_items->front();
    if (right_bound_t(first.range.left) >= limit) {
      new_cursor = limit;
      break;
    }
    callback(first);
    if (first.range.right > limit) {
      // A later call may hand it out again.
      new_cursor = limit;
      break;
    }
    pre_items->pop_front_into(&temp_buf);
  }
  *cursor_inout = new_cursor;
  last_cursor = new_cursor;
  return continue_bool_t::CONTINUE;
}

bool item_seq_pre_item_producer_t::skip_if_empty(const key_range_t &keys) {
  guarantee(right_bound_t(keys.left) == last_cursor);
  if (pre_items->get_right_key() < keys.right)
    return false;
  if (!pre_items->empty_of_items() && right_bound_t(pre_items->front().range.left) < keys.right)
    return false;
  last_cursor = keys.right;
  return true;
}

void item_seq_pre_item_producer_t::rewind_to(const right_bound_t &point) {
  guarantee(last_cursor >= point);
  last_cursor = point;
  while (!temp_buf.empty_of_items() && temp_buf.back().range.right > point) temp_buf.pop_back_into(pre_items);
}
