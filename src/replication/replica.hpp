#pragma once
// One replica of a region following a primary's branch write by write: it applies timestamped reads and writes to
// its store in timestamp order however concurrently they arrive, answers other replicas that wait until it has
// applied every write up to a timestamp, and lets them backfill from its store.

#include <stdexcept>

#include "core/cache_types.hpp"
#include "core/concurrency/timestamp_enforcer.hpp"
#include "replication/backfiller.hpp"
#include "replication/version.hpp"
#include "rpc/mailbox/typed.hpp"
#include "store/store_view.hpp"

// A write whose timestamp the replica has taken already, or one at or below the point it started from: its sender
// broke the order of the branch. Nothing of it reached the store.
class write_out_of_turn_exc_t : public std::runtime_error {
 public:
  explicit write_out_of_turn_exc_t(state_timestamp_t timestamp);
};

class replica_t : public home_thread_mixin_debug_only_t {
 public:
  typedef mailbox_t<void(state_timestamp_t, mailbox_addr_t<void()>)> synchronize_mailbox_t;

  // The store stands at (branch_id, timestamp) over its whole region; the first write accepted carries
  // timestamp + 1.
  replica_t(mailbox_manager_t *mailbox_manager, store_view_t *store,
            branch_history_manager_t *branch_history_manager, const branch_id_t &branch_id,
            state_timestamp_t timestamp);
  replica_t(const replica_t &) = delete;
  replica_t &operator=(const replica_t &) = delete;

  const branch_id_t &get_branch_id() const { return branch_id_; }
  // What other replicas synchronise with and backfill from.
  replica_bcard_t make_replica_bcard() const;
  synchronize_mailbox_t::address_t get_synchronize_mailbox_address() const {
    return synchronize_mailbox_.get_address();
  }

  // A dummy read is answered at once; any other waits until every write up to min_timestamp is applied.
  void perform_read(const read_t &read, state_timestamp_t min_timestamp, const signal_t *interruptor,
                    read_response_t *response_out);
  // Waits for the turn of the timestamp, then applies the write and moves the metainfo to (branch, timestamp).
  // Throws write_out_of_turn_exc_t for a timestamp taken already, interrupted_exc_t when interrupted.
  void perform_write(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                     write_durability_t durability, const signal_t *interruptor, write_response_t *response_out);
  void perform_dummy_write(const signal_t *interruptor, write_response_t *response_out);

 private:
  void on_synchronize(const signal_t *interruptor, state_timestamp_t timestamp, mailbox_addr_t<void()> ack_addr);

  mailbox_manager_t *mailbox_manager_;
  store_view_t *store_;
  branch_id_t branch_id_;
  // A timestamp is completed here once its write has its place in the store's order.
  timestamp_enforcer_t started_writes_;
  // A timestamp is completed here once its write is applied.
  timestamp_enforcer_t finished_writes_;
  backfiller_t backfiller_;
  // Last, so that it goes first: no new requests, and the handlers in progress are interrupted.
  synchronize_mailbox_t synchronize_mailbox_;
};
