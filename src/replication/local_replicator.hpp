#pragma once
// The primary's own replica: it records the dispatcher's new branch, moves the whole store onto it, joins the
// dispatcher ready at once and passes every dispatched read and write to the replica it owns.

#include <memory>

#include "replication/branch_history_manager.hpp"
#include "replication/primary_dispatcher.hpp"
#include "replication/replica.hpp"

class local_replicator_t : public primary_dispatcher_t::dispatchee_t {
 public:
  // Acknowledgements reach the dispatcher's callbacks under server_id; the interruptor aborts the construction.
  local_replicator_t(mailbox_manager_t *mailbox_manager, const server_id_t &server_id, primary_dispatcher_t *primary,
                     store_view_t *store, branch_history_manager_t *branch_history_manager,
                     const signal_t *interruptor);
  // Leaves the dispatcher (waiting for every delivery and read on this replica), then drops the store's changefeed
  // server of its region.
  ~local_replicator_t() override;

  const replica_t *get_replica() const { return &replica_; }

  bool is_primary() const override { return true; }
  void perform_read(const read_t &read, state_timestamp_t min_timestamp, const signal_t *interruptor,
                    read_response_t *response_out) override;
  void perform_write_acked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                           write_durability_t durability, const signal_t *interruptor,
                           write_response_t *response_out) override;
  // Soft durability whatever the write asked for; the response is dropped.
  void perform_write_unacked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                             const signal_t *interruptor) override;
  void perform_dummy_write(const signal_t *interruptor, write_response_t *response_out) override;

 private:
  store_view_t *store_;
  replica_t replica_;
  std::unique_ptr<primary_dispatcher_t::dispatchee_registration_t> registration_;
};
