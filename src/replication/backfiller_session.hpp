#pragma once
// One session of a backfill on the sending side: from the threshold the backfillee named, chunks of items in key
// order, each reserved from the client's item semaphore, made by the store from the pre-items received so far,
// sent with the versions of the keys it covers, and followed by the release of the pre-items left of it.

#include "core/concurrency/auto_drainer.hpp"
#include "replication/backfiller.hpp"

class backfiller_t::client_t::session_t {
 public:
  // Starts the session's coroutine; the caller has checked the threshold against the client's pre-items.
  session_t(client_t *parent, const key_range_t::right_bound_t &threshold);
  // Stops the coroutine, after the chunk it may be sending, and waits for it. A broken backfillee stops it too.
  ~session_t() = default;
  session_t(const session_t &) = delete;
  session_t &operator=(const session_t &) = delete;

  // The client received pre-items.
  void on_pre_items() {
    if (pulse_when_pre_items_arrive != nullptr)
      pulse_when_pre_items_arrive->pulse_if_not_already_pulsed();
  }

 private:
  void run(auto_drainer_t::lock_t keepalive);
  // Until the client receives more pre-items.
  void wait_for_pre_items(const signal_t *interruptor);
  // One chunk from the threshold; false when the store made no progress.
  bool send_chunk(const signal_t *interruptor, new_semaphore_in_line_t *reservation);

  client_t *const parent;
  key_range_t::right_bound_t threshold;
  cond_t *pulse_when_pre_items_arrive = nullptr;
  auto_drainer_t drainer;
};

// The client's pre-items as the store's item walk reads them: the ones it consumes move to a buffer of their own
// and all of them go back when the walk is over.
class item_seq_pre_item_producer_t : public store_view_t::backfill_pre_item_producer_t {
 public:
  item_seq_pre_item_producer_t(backfill_item_seq_t<backfill_pre_item_t> *pre_items,
                               const key_range_t::right_bound_t &cursor);
  ~item_seq_pre_item_producer_t() override;
  item_seq_pre_item_producer_t(const item_seq_pre_item_producer_t &) = delete;
  item_seq_pre_item_producer_t &operator=(const item_seq_pre_item_producer_t &) = delete;

  continue_bool_t take_pre_items(key_range_t::right_bound_t *cursor_inout, const key_range_t::right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override;
  bool skip_if_empty(const key_range_t &keys) override;
  void rewind_to(const key_range_t::right_bound_t &point) override;

 private:
  backfill_item_seq_t<backfill_pre_item_t> *pre_items;
  // What the walk has consumed, taken from the front of pre_items; it always ends where pre_items begins.
  backfill_item_seq_t<backfill_pre_item_t> temp_buf;
  key_range_t::right_bound_t last_cursor;
};
