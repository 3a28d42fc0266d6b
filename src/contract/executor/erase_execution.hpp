#pragma once
// erase_execution_t: run for a region that this server no longer replicates. It wipes the region from the store,
// leaving the zero version as its metainfo, and then lets branch-history garbage collection keep nothing for it.
// It sends no ack.

#include "contract/executor/execution.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "runtime/threading.hpp"

class erase_execution_t : public execution_t, public home_thread_mixin_t {
 public:
  // The contract id and state are not needed; the wipe starts on a later turn of the event loop.
  erase_execution_t(const context_t *context, params_t *params, const contract_id_t &contract_id,
                    const table_raft_state_t &raft_state);
  // Interrupts the wipe and waits until garbage collection has been enabled.
  ~erase_execution_t() override = default;

  void update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) override;

 private:
  void run(auto_drainer_t::lock_t keepalive);

  auto_drainer_t drainer;
};
