#pragma once
// One session of a backfill on the receiving side: the queue of items received and not yet applied, the passes
// that hand them to the store, and the acknowledgements that return their memory to the backfiller.

#include "replication/backfillee.hpp"

class backfillee_t::session_t {
 public:
  // Queues the session's coroutine, which sends the begin message.
  session_t(backfillee_t *parent, const key_range_t::right_bound_t &threshold, callback_t *callback);
  ~session_t();
  session_t(const session_t &) = delete;
  session_t &operator=(const session_t &) = delete;

  // False, after failing the backfill, for a chunk that does not continue the queue.
  void on_items(const region_map_t<version_t> &versions, backfill_item_seq_t<backfill_item_t> &&chunk);
  void on_ack_end_session();
  // Waits until the session is over; throws interrupted_exc_t or backfill_failed_exc_t.
  void wait_done(const signal_t *interruptor);

 private:
  class producer_t;

  void run(auto_drainer_t::lock_t keepalive);
  void send_ack_items();
  void send_end_session();
  void on_commit(const key_range_t::right_bound_t &new_threshold);

  backfillee_t *const parent;
  key_range_t::right_bound_t threshold;
  callback_t *const callback;
  bool callback_returned_false = false;
  // Received and not yet applied.
  backfill_item_seq_t<backfill_item_t> items;
  // Bytes of items received and not yet acknowledged.
  uint32_t items_mem_size_unacked = 0;
  bool sent_end_session = false;
  cond_t got_ack_end_session;
  // The versions that came with the chunks of this session, and the same as the store's metainfo.
  region_map_t<version_t> versions;
  region_map_t<binary_blob_t> metainfo;
  cond_t *items_cond = nullptr;
  cond_t done_cond;
  auto_drainer_t drainer;
};
