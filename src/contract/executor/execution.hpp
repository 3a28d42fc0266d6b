#pragma once
// execution_t: what a server runs for one contract of a table, and what it is given to run it: the values shared by
// every execution of the table's executor (context_t) and the channel back to the executor (params_t).

#include <string>
#include <utility>

#include "contract/contract_metadata.hpp"
#include "contract/executor/execution_bcard.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "routing/table_query_bcard.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "store/store_view.hpp"

class backfill_progress_tracker_t;
class backfill_throttler_t;
class branch_history_manager_t;
class mailbox_manager_t;
class perfmon_collection_t;

class execution_t {
 public:
  class context_t {
   public:
    server_id_t server_id;
    mailbox_manager_t *mailbox_manager;
    branch_history_manager_t *branch_history_manager;
    backfill_progress_tracker_t *backfill_progress_tracker;
    backfill_throttler_t *backfill_throttler;
    // The primaries' cards of every server of the table, under (server, branch); secondaries find theirs here.
    watchable_map_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> *all_execution_bcards;
    // Where this server's primaries publish their cards, under (this server, their branch).
    watchable_map_var_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> *local_execution_bcards;
    // Where executions publish their query endpoints, each card under an id of its own.
    watchable_map_var_t<uuid_u, table_query_bcard_t> *local_query_bcards;
  };

  class params_t {
   public:
    // The table's counters, under which an execution registers its own, and the name of that registration.
    virtual perfmon_collection_t *perfmon_parent() = 0;
    virtual const std::string &perfmon_name() = 0;
    // The store over the execution's region.
    virtual store_view_t *get_store() = 0;
    // Publishes the execution's ack of the contract; an ack of any other contract than its current one is dropped.
    virtual void send_ack(const contract_id_t &contract_id, const contract_ack_t &ack) = 0;
    // Branch-history garbage collection may go on as far as this execution goes, keeping the branch and its
    // ancestors over the region (nil: nothing). At most once per execution.
    virtual void enable_gc(const branch_id_t &branch) = 0;
    virtual ~params_t() {}
  };

  execution_t(const context_t *c, params_t *p) : context(c), params(p), store(p->get_store()),
                                                 region(store->get_region()) {}
  virtual ~execution_t() {}
  execution_t(const execution_t &) = delete;
  execution_t &operator=(const execution_t &) = delete;

  // The execution's contract has a new id or value, or the state changed around it. Never waits.
  virtual void update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) = 0;

 protected:
  const context_t *const context;
  params_t *const params;
  store_view_t *const store;
  const region_t region;
};
