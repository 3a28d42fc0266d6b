#pragma once
// The loader of the backfill item scan: copies the values of queued items out of their leaves in coroutines of its
// own, up to 16 entries at a time, and hands items and empty ranges to the item consumer exactly in the order they
// were queued, whatever order the loads finish in. A consumer's ABORT pulses the scan's abort condition, after which
// nothing more is handed over.

#include <vector>

#include "base/containers/counted.hpp"
#include "btree/backfill_types.hpp"
#include "btree/depth_first_traversal.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_semaphore.hpp"

class backfill_item_loader_t {
 public:
  // The live entries of a queued item hold, as their value, the address of the value inside the leaf.
  backfill_item_loader_t(btree_backfill_item_consumer_t *item_consumer, cond_t *abort_cond);
  // Drains the coroutines first.
  ~backfill_item_loader_t() = default;
  backfill_item_loader_t(const backfill_item_loader_t &) = delete;
  backfill_item_loader_t &operator=(const backfill_item_loader_t &) = delete;

  // Waits for as many semaphore counts as the item has entries (throwing interrupted_exc_t when interrupted), then
  // starts the delivery. The leaf stays locked through the handle until the values are copied; an item without
  // entries may come with an empty handle.
  void queue_item(backfill_item_t &&item, const counted_t<counted_buf_lock_and_read_t> &leaf, signal_t *interruptor);
  void queue_empty_range(const key_range_t::right_bound_t &threshold, signal_t *interruptor);

  btree_backfill_item_consumer_t *item_consumer() const { return item_consumer_; }

  // Returns once every delivery queued before the call has been made; throws interrupted_exc_t when interrupted.
  void wait_for_deliveries(signal_t *interruptor);

  // The temporary value of a live entry while its item is inside the scan: the bytes of the address of the value
  // inside the leaf.
  static std::vector<char> encode_value_address(const void *value_in_leaf);
  static const void *decode_value_address(const std::vector<char> &bytes);

 private:
  void deliver_item(backfill_item_t *item, const counted_t<counted_buf_lock_and_read_t> &leaf,
                    fifo_enforcer_write_token_t token, const auto_drainer_t::lock_t &keepalive);
  void deliver_empty_range(const key_range_t::right_bound_t &threshold, fifo_enforcer_write_token_t token,
                           const auto_drainer_t::lock_t &keepalive);

  btree_backfill_item_consumer_t *item_consumer_;
  cond_t *abort_cond_;
  // Entries whose values are being loaded or waiting to be handed over.
  new_semaphore_t semaphore_;
  fifo_enforcer_source_t fifo_source_;
  fifo_enforcer_sink_t fifo_sink_;
  auto_drainer_t drainer_;
};
