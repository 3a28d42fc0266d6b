// The loader of the backfill item scan: value loads in parallel, deliveries in queue order.

#include "btree/backfill_item_loader.hpp"

#include <string.h>

#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/coroutines.hpp"

namespace {

// The values of at most this many entries are in flight at once; an item with more entries goes alone.
constexpr int64_t LOADER_ENTRY_CAPACITY = 16;

}  // namespace

// Neither pointer is owned. The delivery coroutines use both, so the consumer and the abort
// condition must stay alive until the loader's destructor has drained those coroutines.
backfill_item_loader_t::backfill_item_loader_t(btree_backfill_item_consumer_t *item_consumer, cond_t *abort_cond)
    : item_consumer_(item_consumer), abort_cond_(abort_cond), semaphore_(LOADER_ENTRY_CAPACITY) {}

// Copies the bytes of the pointer itself, not what it points to, so the result is meaningful only
// in this process and only while the leaf stays in place.
std::vector<char> backfill_item_loader_t::encode_value_address(const void *value_in_leaf) {
  std::vector<char> bytes(sizeof(value_in_leaf));
  memcpy(bytes.data(), &value_in_leaf, sizeof(value_in_leaf));
  return bytes;
}

const void *backfill_item_loader_t::decode_value_address(const std::vector<char> &bytes) {
  const void *value_in_leaf;
  guarantee(bytes.size() == sizeof(value_in_leaf));
  memcpy(&value_in_leaf, bytes.data(), sizeof(value_in_leaf));
  return value_in_leaf;
}

void backfill_item_loader_t::queue_item(backfill_item_t &&item, const counted_t<counted_buf_lock_and_read_t> &leaf,
                                        signal_t *interruptor) {
  // The counts are held until the item is delivered, not just loaded, so finished items that wait
  // for their turn still hold back new ones.
  new_semaphore_in_line_t sem_acq(&semaphore_, item.pairs.size());
  wait_interruptible(sem_acq.acquisition_signal(), interruptor);
  auto_drainer_t::lock_t keepalive(&drainer_);
  // The place in the order is taken only after the wait: an interrupted call must not leave behind
  // a token that no coroutine uses, or later deliveries would wait for it.
  const fifo_enforcer_write_token_t token = fifo_source_.enter_write();
  coro_t::spawn_sometime([this, item = std::move(item), leaf = leaf, sem_acq = std::move(sem_acq), token,
                          keepalive = std::move(keepalive)]() mutable {
    deliver_item(&item, leaf, token, keepalive);
    // The resets fix the order of release. The keepalive goes last, since without it the loader's
    // destructor may go on to destroy the semaphore to which sem_acq returns its counts.
    leaf.reset();
    sem_acq.reset();
    keepalive.reset();
  });
}

void backfill_item_loader_t::queue_empty_range(const key_range_t::right_bound_t &threshold, signal_t *interruptor) {
  // An empty range takes one count though it loads nothing, so no more than 16 of them can be
  // pending.
  new_semaphore_in_line_t sem_acq(&semaphore_, 1);
  wait_interruptible(sem_acq.acquisition_signal(), interruptor);
  auto_drainer_t::lock_t keepalive(&drainer_);
  const fifo_enforcer_write_token_t token = fifo_source_.enter_write();
  coro_t::spawn_sometime(
      [this, threshold, sem_acq = std::move(sem_acq), token, keepalive = std::move(keepalive)]() mutable {
        deliver_empty_range(threshold, token, keepalive);
        sem_acq.reset();
        keepalive.reset();
      });
}

void backfill_item_loader_t::wait_for_deliveries(signal_t *interruptor) {
  // Takes a place in the order like a delivery does, and reaches its turn when all earlier tokens
  // have left the sink.
  fifo_enforcer_sink_t::exit_write_t exit_write(&fifo_sink_, fifo_source_.enter_write());
  wait_interruptible(&exit_write, interruptor);
}

void backfill_item_loader_t::deliver_item(backfill_item_t *item, const counted_t<counted_buf_lock_and_read_t> &leaf,
                                          fifo_enforcer_write_token_t token, const auto_drainer_t::lock_t &keepalive) {
  const signal_t *drain_signal = keepalive.get_drain_signal();
  try {
    std::vector<backfill_item_t::entry_t *> live;
    for (backfill_item_t::entry_t &entry : item->pairs) {
      if (entry.value.has_value()) {
        live.push_back(&entry);
      }
    }
    // An item without live entries makes no calls here, so its leaf handle is not touched and may
    // be empty.
    pmap(live.size(), [&](int64_t i) {
      backfill_item_t::entry_t *entry = live[i];
      const void *value_in_leaf = decode_value_address(*entry->value);
      // The address must be decoded before this, because clear() drops its bytes to make room for
      // the real value.
      entry->value->clear();
      try {
        item_consumer_->load_value(buf_parent_t(&leaf->lock), value_in_leaf, drain_signal, &*entry->value);
      } catch (const interrupted_exc_t &) {
        // The scan is being torn down; the item will not be delivered.
      }
    });
    if (drain_signal->is_pulsed()) {
      return;
    }
    fifo_enforcer_sink_t::exit_write_t exit_write(&fifo_sink_, token);
    wait_interruptible(&exit_write, drain_signal);
    // Checked only once the turn has come, since an earlier delivery may have aborted during the
    // wait. The turn is held until exit_write goes out of scope, so calls to the consumer do not
    // overlap.
    if (!abort_cond_->is_pulsed()) {
      if (item_consumer_->accept_item(std::move(*item)) == continue_bool_t::ABORT) {
        abort_cond_->pulse_if_not_already_pulsed();
      }
    }
  } catch (const interrupted_exc_t &) {
    // The same.
  }
}

void backfill_item_loader_t::deliver_empty_range(const key_range_t::right_bound_t &threshold,
                                                 fifo_enforcer_write_token_t token,
                                                 const auto_drainer_t::lock_t &keepalive) {
  try {
    fifo_enforcer_sink_t::exit_write_t exit_write(&fifo_sink_, token);
    wait_interruptible(&exit_write, keepalive.get_drain_signal());
    if (!abort_cond_->is_pulsed()) {
      if (item_consumer_->accept_empty_range(threshold) == continue_bool_t::ABORT) {
        abort_cond_->pulse_if_not_already_pulsed();
      }
    }
  } catch (const interrupted_exc_t &) {
    // The scan is being torn down.
  }
}
