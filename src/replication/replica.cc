// The replica: writes in timestamp order into the store, reads after the writes they must see, and answers to
// synchronisation requests.

#include "replication/replica.hpp"

#include "base/containers/printf_buffer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "replication/version_blob.hpp"

// Applies a branch's writes to one store in timestamp order and lets reads and synchronisation
// requests wait for them. Two enforcers carry the state: a write waits on started_writes_ for its
// turn, takes its store token and completes its timestamp there, which lets the next write queue
// while this one is still being applied. finished_writes_ advances only after the store's write
// returns, and both reads and on_synchronize wait on it. A timestamp that cannot come in turn ends
// in the exception built here.
write_out_of_turn_exc_t::write_out_of_turn_exc_t(state_timestamp_t timestamp)
    : std::runtime_error(strprintf("the write of timestamp %llu came out of turn",
                                   static_cast<unsigned long long>(timestamp.num))) {}

// Both enforcers start at the given timestamp, so the store's present data counts as written:
// started at 10, the replica serves a read with minimum 10 without waiting, rejects write 10 and
// takes 11 first.
replica_t::replica_t(mailbox_manager_t *mailbox_manager, store_view_t *store,
                     branch_history_manager_t *branch_history_manager, const branch_id_t &branch_id,
                     state_timestamp_t timestamp)
    : mailbox_manager_(mailbox_manager),
      store_(store),
      branch_id_(branch_id),
      started_writes_(timestamp.num),
      finished_writes_(timestamp.num),
      backfiller_(mailbox_manager, branch_history_manager, store),
      synchronize_mailbox_(mailbox_manager, [this](const signal_t *interruptor, const state_timestamp_t &ts,
                                                   const mailbox_addr_t<void()> &ack_addr) {
        on_synchronize(interruptor, ts, ack_addr);
      }) {}

replica_bcard_t replica_t::make_replica_bcard() const {
  replica_bcard_t card;
  card.synchronize_mailbox = synchronize_mailbox_.get_address();
  card.branch_id = branch_id_;
  card.backfiller_bcard = backfiller_.get_business_card();
  return card;
}

void replica_t::perform_read(const read_t &read, state_timestamp_t min_timestamp, const signal_t *interruptor,
                             read_response_t *response_out) {
  if (std::holds_alternative<dummy_read_t>(read.read)) {
    *response_out = read_response_t(dummy_read_response_t());
    response_out->shard_count = 1;
    return;
  }
  finished_writes_.wait_all_before(min_timestamp.num, interruptor);
  read_token_t token;
  store_->read(read, response_out, &token, interruptor);
}

void replica_t::perform_write(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                              write_durability_t durability, const signal_t *interruptor,
                              write_response_t *response_out) {
  // Timestamp 0 and those already taken can never come in turn; the wait for them would end at once.
  if (timestamp.num == 0 || timestamp.num <= started_writes_.get_latest_all_before_completed())
    throw write_out_of_turn_exc_t(timestamp);
  // Started at 10, a write 12 that arrives early waits here until 11 has completed; 11 itself
  // passes at once.
  started_writes_.wait_all_before(timestamp.num - 1, interruptor);
  // A second write of the same timestamp waited for the same turn as the first.
  if (timestamp.num <= started_writes_.get_latest_all_before_completed())
    throw write_out_of_turn_exc_t(timestamp);
  write_token_t token;
  store_->take_write_token(&token);
  // Only after the token is taken: completing earlier would let the next timestamp ask for its
  // token first and reach the store ahead of this write.
  started_writes_.complete(timestamp.num);
  store_->write(version_metainfo(store_->get_region(), version_t(branch_id_, timestamp)), write, response_out,
                durability, timestamp, order_token, &token, interruptor);
  finished_writes_.complete(timestamp.num);
}

// Touches neither the store nor the enforcers, so it needs no turn.
void replica_t::perform_dummy_write(const signal_t *, write_response_t *response_out) {
  *response_out = write_response_t(dummy_write_response_t());
}

void replica_t::on_synchronize(const signal_t *interruptor, state_timestamp_t timestamp,
                               mailbox_addr_t<void()> ack_addr) {
  try {
    finished_writes_.wait_all_before(timestamp.num, interruptor);
  } catch (const interrupted_exc_t &) {
    // The replica is going away; no reply.
    return;
  }
  send_mailbox(mailbox_manager_, ack_addr);
}
