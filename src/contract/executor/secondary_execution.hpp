#pragma once
// secondary_execution_t: what this server runs for a contract that lists it among the replicas of a region without
// making it the primary. Each pass reports the store's version and serves outdated reads of the region, waits for
// the primary's card, backfills from the primary (withdrawing the outdated reads meanwhile) and then follows the
// primary's write stream through a remote replicator client, serving outdated reads again. The pass ends when the
// primary's card goes, its server disconnects, the primary breaks the protocol or the execution is destroyed; the
// next pass starts at once. A contract without a primary on a branch of this region only reports and serves. A
// backfill that takes no step for a minute is logged with the table and the servers.

#include <optional>
#include <string>

#include "contract/executor/execution.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "runtime/threading.hpp"

class secondary_execution_t : public execution_t, public home_thread_mixin_t {
 public:
  secondary_execution_t(const context_t *context, params_t *params, const contract_id_t &contract_id,
                        const table_raft_state_t &raft_state, const branch_id_t &branch);
  // Ends the current pass and waits for it; no ack follows.
  ~secondary_execution_t() override;
  secondary_execution_t(const secondary_execution_t &) = delete;
  secondary_execution_t &operator=(const secondary_execution_t &) = delete;

  void update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) override;

 private:
  void run(auto_drainer_t::lock_t keepalive);
  // One pass, until the primary is lost; throws interrupted_exc_t when the execution goes.
  void run_pass(const signal_t *drain_signal, bool *gc_enabled);
  void send_ack(const contract_ack_t &ack);
  // The names of the table and of both servers, as the warning of a stuck backfill gives them.
  void take_names(const table_raft_state_t &raft_state);
  std::string describe_backfill() const;

  bool should_follow_primary_;
  server_id_t primary_;
  branch_id_t branch_;
  contract_id_t contract_id_;
  std::optional<contract_ack_t> last_ack_;
  bool counts_as_voter_;
  std::string table_name_;
  std::string primary_name_;
  std::string own_name_;
  // Last: its destruction ends the passes.
  auto_drainer_t drainer_;
};
