#pragma once
// primary_execution_t: what this server runs for a contract that names it primary. It starts a new branch of the
// region's history in a primary dispatcher and asks for it to be registered; once the table's Raft state shows the
// branch over the whole region it serves: its own replica joins the dispatcher, secondaries register for its writes
// with its remote replicator server, the primary query server takes the up-to-date reads and the writes of the
// region, and every new contract is synced (a hard sync write acknowledged by a quorum of it) before it is acked
// ready. Each read and write is judged against the contract installed on the store's thread: refused without a
// quorum of ready replicas, a write acknowledged by the table's write-ack rule.
// Its query cards (the direct query server's for the whole run, the primary query server's while serving) are
// published in the executor's map of query cards, and while it serves, the card through which secondaries register
// with its remote replicator server and reach its replica, in the map of primaries' cards.

#include <memory>
#include <optional>
#include <set>

#include "contract/executor/execution.hpp"
#include "contract/executor/write_ack_callback.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "replication/primary_dispatcher.hpp"
#include "routing/primary_query_server.hpp"
#include "table_config/table_metadata.hpp"

class primary_execution_t : public execution_t, public primary_query_server_t::query_callback_t,
                            public home_thread_mixin_t {
 public:
  primary_execution_t(const context_t *context, params_t *params, const contract_id_t &contract_id,
                      const table_raft_state_t &raft_state);
  // Ends the serving and every contract sync, and waits for them.
  ~primary_execution_t() override;
  primary_execution_t(const primary_execution_t &) = delete;
  primary_execution_t &operator=(const primary_execution_t &) = delete;

  void update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) override;

  // On the store's thread, from the primary query server.
  bool on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter, order_token_t order_token,
                const signal_t *interruptor, write_response_t *response_out, admin_err_t *error_out) override;
  bool on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter, order_token_t order_token,
               const signal_t *interruptor, read_response_t *response_out, admin_err_t *error_out) override;

 private:
  // One contract with the table's write settings; never changed once made, but for `superseded`, pulsed on the
  // home thread when a later contract takes its place.
  class contract_info_t {
   public:
    contract_info_t(const contract_id_t &id, const contract_t &c, write_durability_t d, write_acks_t a)
        : contract_id(id), contract(c), write_durability(d), write_ack_mode(a) {}

    const contract_id_t contract_id;
    const contract_t contract;
    const write_durability_t write_durability;
    const write_acks_t write_ack_mode;
    cond_t superseded;
  };
  typedef std::shared_ptr<contract_info_t> contract_ref_t;

  class sync_callback_t;

  static contract_ref_t make_contract_info(const contract_id_t &contract_id, const table_raft_state_t &raft_state);

  void run(auto_drainer_t::lock_t keepalive);
  // The phase in which the region is served, on the store's thread, until `keepalive` (run's) drains. What it
  // starts holds copies of that lock: the execution may begin to drain while this moves between threads.
  void serve(primary_dispatcher_t *dispatcher, const contract_ref_t &first_contract,
             std::unique_ptr<new_mutex_in_line_t> first_place, const signal_t *store_interruptor,
             const auto_drainer_t::lock_t &keepalive);
  // One coroutine per contract change, in line on the contract update mutex in the order of the changes.
  void apply_contract_on_store_thread(contract_ref_t contract, auto_drainer_t::lock_t keepalive,
                                      std::shared_ptr<new_mutex_in_line_t> place);
  void sync_contract_with_replicas(const contract_ref_t &contract, const signal_t *interruptor);
  // Spawns the write, ends its turn (when given) and waits for the callback's verdict.
  bool dispatch_and_wait(const write_t &write, order_token_t order_token, write_ack_callback_t *callback,
                         fifo_enforcer_sink_t::exit_write_t *exiter, const signal_t *interruptor);
  bool confirm_majority_read(const read_t &read, order_token_t order_token, const signal_t *interruptor,
                             admin_err_t *error_out);
  void send_ack(const contract_id_t &contract_id, contract_ack_t::state_t state);

  std::optional<branch_id_t> primary_branch;
  contract_ref_t contract_on_home_thread;
  contract_ref_t contract_on_store_thread;
  std::optional<contract_ack_t> last_ack;
  new_mutex_t contract_update_mutex;
  cond_t branch_in_raft_state;
  primary_dispatcher_t *our_dispatcher = nullptr;
  auto_drainer_t *dispatcher_drainer = nullptr;
  // Last: destroyed first, which ends the run and the contract syncs.
  auto_drainer_t drainer;
};
