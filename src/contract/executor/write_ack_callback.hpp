#pragma once
// write_ack_callback_t: when a write that a primary dispatched counts as acknowledged. Under the table's
// write-ack setting "single" the first replica's acknowledgement settles it, whichever replica that is; under
// "majority" it takes the primary itself and quorums of the contract's voters (and temporary voters). The settling
// replica's response is the write's. A write that ends first is not acknowledged. A write asking for the default
// durability gets the one given here.

#include "contract/executor/primary_quorum.hpp"
#include "core/concurrency/promise.hpp"
#include "replication/primary_dispatcher.hpp"
#include "table_config/table_metadata.hpp"

class write_ack_callback_t : public primary_dispatcher_t::write_callback_t {
 public:
  // The contract must outlive the callback.
  write_ack_callback_t(write_response_t *response_out, write_durability_t durability, write_acks_t mode,
                       const contract_t *contract);
  ~write_ack_callback_t() override = default;

  write_durability_t default_durability() override { return durability_; }
  void on_replica_ack(const server_id_t &server, write_response_t &response) override;
  void on_write_finished() override;

  // True once acknowledged, false once the write ended without it.
  promise_t<bool> result;

 private:
  quorum_tally_t tally_;
  const write_durability_t durability_;
  const write_acks_t mode_;
  write_response_t *const response_out_;
};
