// The primary execution: its run from the new branch to the serving phase, the contract syncs, and the judging of
// each read and write.
#include "contract/executor/primary_execution.hpp"

#include <utility>

#include "base/logger.hpp"
#include "contract/executor/primary_quorum.hpp"
#include "contract/executor/write_ack_callback.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "perfmon/core.hpp"
#include "replication/branch_history_manager.hpp"
#include "replication/local_replicator.hpp"
#include "replication/remote_replicator_server.hpp"
#include "replication/version_blob.hpp"
#include "routing/direct_query_server.hpp"

namespace {

// Sets *slot for the scope and puts the old value back at its end.
template <class T>
class scoped_assignment_t {
 public:
  // std::exchange stores the new value and returns the old in one step, so the destructor can put
  // back what the slot held before. In serve the slots held null, and they are null again once its
  // scope ends.
  scoped_assignment_t(T *slot, T value) : slot_(slot), old_(std::exchange(*slot, value)) {}
  ~scoped_assignment_t() { *slot_ = old_; }
  scoped_assignment_t(const scoped_assignment_t &) = delete;
  scoped_assignment_t &operator=(const scoped_assignment_t &) = delete;

 private:
  T *const slot_;
  const T old_;
};

// A card published in one of the executor's maps for the scope.
template <class key_t, class card_t>
class published_card_t {
 public:
  // The card is withdrawn when the scope ends, on the thread where that happens. Declare the entry
  // after the server whose address the card carries, so that the card leaves the map before the
  // server is destroyed.
  published_card_t(watchable_map_var_t<key_t, card_t> *map, const key_t &key, const card_t &card)
      : map_(map), key_(key) {
    map_->set_key_no_equals(key_, card);
  }
  ~published_card_t() { map_->delete_key(key_); }
  published_card_t(const published_card_t &) = delete;
  published_card_t &operator=(const published_card_t &) = delete;

 private:
  watchable_map_var_t<key_t, card_t> *const map_;
  const key_t key_;
};

// Query cards go under fresh ids.
typedef published_card_t<uuid_u, table_query_bcard_t> published_query_card_t;

// Fills in the refusal; false, for the caller to return.
bool refuse(admin_err_t *error_out, const char *message, query_state_t state) {
  *error_out = admin_err_t{message, state};
  return false;
}

write_t sync_write(const region_t &region, ql::profile_flag_t profile) {
  return write_t(sync_t(region), durability_choice_t::HARD, profile, ql::configured_limits_t(100000, 100000));
}

}  // namespace

// The callback of a contract sync: which servers acknowledged the sync write, and whether they make a quorum of
// the contract.
class primary_execution_t::sync_callback_t : public primary_dispatcher_t::write_callback_t {
 public:
  explicit sync_callback_t(contract_ref_t contract) : contract_(std::move(contract)) {}
  ~sync_callback_t() override = default;

  write_durability_t default_durability() override { return write_durability_t::hard; }
  void on_replica_ack(const server_id_t &server, write_response_t &) override {
    // The acknowledgers are a set, so a second ack from the same server does not count twice
    // towards the quorum. Acks can keep coming after the quorum is reached, hence the guarded
    // pulse.
    acks_.insert(server);
    if (has_quorum())
      done.pulse_if_not_already_pulsed();
  }
  // The end of the write wakes the waiter even when too few servers acknowledged it. A pulse of
  // done therefore does not prove a quorum, and the waiter has to ask has_quorum() afterwards.
  void on_write_finished() override { done.pulse_if_not_already_pulsed(); }

  // A hand-over target must be among the acknowledgers.
  bool has_quorum() const {
    // With replicas A, B and C and a hand-over to C, acks from A and B alone give false, whatever
    // contract_has_quorum says of them. Once C has acknowledged too, the ordinary quorum rule
    // decides.
    const std::optional<server_id_t> &hand_over = contract_->contract.primary->hand_over;
    if (hand_over && acks_.count(*hand_over) == 0)
      return false;
    return contract_has_quorum(contract_->contract, acks_);
  }

  cond_t done;

 private:
  const contract_ref_t contract_;
  std::set<server_id_t> acks_;
};

// The contract and the table's write settings are copied from the same Raft state, so a reader of
// the result never sees one without the matching other. The id must be present in that state, as
// at() throws otherwise.
primary_execution_t::contract_ref_t primary_execution_t::make_contract_info(const contract_id_t &contract_id,
                                                                           const table_raft_state_t &raft_state) {
  const table_config_t &config = raft_state.config.config;
  return std::make_shared<contract_info_t>(contract_id, raft_state.contracts.at(contract_id).second,
                                           config.durability, config.write_acks);
}

primary_execution_t::primary_execution_t(const context_t *c, params_t *p, const contract_id_t &contract_id,
                                         const table_raft_state_t &raft_state)
    : execution_t(c, p) {
  const auto &entry = raft_state.contracts.at(contract_id);
  const contract_t &contract = entry.second;
  guarantee(static_cast<bool>(contract.primary));
  guarantee(contract.primary->server == context->server_id);
  guarantee(entry.first == region);
  // Both threads start with the same contract. Afterwards update_contract replaces the home
  // thread's reference at once, and the store thread's follows when the coroutine for that
  // contract gets its turn.
  contract_on_home_thread = make_contract_info(contract_id, raft_state);
  contract_on_store_thread = contract_on_home_thread;
  coro_t::spawn_sometime([this, keepalive = drainer.lock()]() { run(keepalive); });
}

primary_execution_t::~primary_execution_t() {}

void primary_execution_t::send_ack(const contract_id_t &contract_id, contract_ack_t::state_t state) {
  // Kept so that update_contract can send the current state again under the id of a later
  // contract.
  last_ack = contract_ack_t(state);
  params->send_ack(contract_id, *last_ack);
}

void primary_execution_t::run(auto_drainer_t::lock_t keepalive) {
  const signal_t *drain_signal = keepalive.get_drain_signal();
  perfmon_collection_t *const perfmon_parent = params->perfmon_parent();
  const std::string perfmon_name = params->perfmon_name();
  try {
    // Made while still on the home thread, where the drain signal belongs. It relays that signal
    // to the store's thread, where the waits below need an interruptor of their own thread.
    cross_thread_signal_t store_interruptor(drain_signal, store->home_thread());
    on_thread_t on_store_thread(store->home_thread());

    region_map_t<version_t> versions;
    {
      // The inner scope gives the read token back as soon as the metainfo is read, instead of
      // holding it for as long as the region is served.
      read_token_t token;
      store->take_read_token(&token);
      const region_map_t<binary_blob_t> metainfo =
          store->read_metainfo(order_token_t(), &token, region, &store_interruptor);
      // Returning here leaves primary_branch and last_ack empty. update_contract then never finds
      // the branch registered and has no ack to send, so the execution stays idle until it is
      // destroyed.
      if (!metainfo_to_versions(metainfo, &versions)) {
        logERR("The store of a table region holds a version that cannot be read; this server does not become its "
               "primary replica.");
        return;
      }
    }
    perfmon_collection_t perfmons;
    perfmon_membership_t perfmon_membership(perfmon_parent, &perfmons, perfmon_name);
    primary_dispatcher_t dispatcher(&perfmons, versions);
    direct_query_server_t direct_query_server(context->mailbox_manager, store);

    // From here the run is on the home thread, where primary_branch, last_ack and the executor's
    // maps are used. At the end of the scope the cards are withdrawn there first, then the
    // coroutine returns to the store's thread and destroys the direct query server and the
    // dispatcher.
    on_thread_t on_home_thread(home_thread());
    table_query_bcard_t direct_card;
    direct_card.region = region;
    direct_card.direct = direct_query_server.get_bcard();
    published_query_card_t direct_entry(context->local_query_bcards, generate_uuid(), direct_card);

    primary_branch = dispatcher.get_branch_id();
    const branch_birth_certificate_t birth_certificate = dispatcher.get_branch_birth_certificate();
    contract_ack_t ack(contract_ack_t::state_t::primary_need_branch);
    ack.branch = primary_branch;
    // The export covers the history behind the branch's origin, and the new branch's own birth
    // certificate is added to it, so the ack carries all that is needed to register the branch.
    context->branch_history_manager->export_branch_history(birth_certificate.origin, &ack.branch_history);
    ack.branch_history.branches.emplace(*primary_branch, birth_certificate);
    last_ack = ack;
    // The id is read now and not taken from the constructor, because update_contract may have
    // installed a later contract while the run was on the store's thread.
    params->send_ack(contract_on_home_thread->contract_id, ack);

    wait_interruptible(&branch_in_raft_state, drain_signal);
    // The contract is read and the place in line taken with no wait in between, so any later
    // contract queues behind this one. The place is kept through the setup in serve: a contract
    // applied before our_dispatcher is set would only be installed, with no sync and no ready ack.
    contract_ref_t first_contract = contract_on_home_thread;
    auto first_place = std::make_unique<new_mutex_in_line_t>(&contract_update_mutex);
    wait_interruptible(first_place->acq_signal(), drain_signal);
    serve(&dispatcher, first_contract, std::move(first_place), &store_interruptor, keepalive);
  } catch (const interrupted_exc_t &) {
  }
}

void primary_execution_t::serve(primary_dispatcher_t *dispatcher, const contract_ref_t &first_contract,
                                std::unique_ptr<new_mutex_in_line_t> first_place,
                                const signal_t *store_interruptor, const auto_drainer_t::lock_t &keepalive) {
  on_thread_t on_store_thread(store->home_thread());
  local_replicator_t local_replicator(context->mailbox_manager, context->server_id, dispatcher, store,
                                      context->branch_history_manager, store_interruptor);
  remote_replicator_server_t remote_replicator_server(context->mailbox_manager, dispatcher);
  // Reverse destruction gives the shutdown order: the primary query server goes first, then both
  // pointers return to null so that no new sync starts, then this drainer waits for the syncs that
  // hold its lock, and only then do the replicators go.
  auto_drainer_t sync_drainer;
  scoped_assignment_t<auto_drainer_t *> drainer_assignment(&dispatcher_drainer, &sync_drainer);
  scoped_assignment_t<primary_dispatcher_t *> dispatcher_assignment(&our_dispatcher, dispatcher);
  primary_query_server_t primary_query_server(context->mailbox_manager, region, this);

  on_thread_t on_home_thread(home_thread());
  // Spawned and not called, because the sync waits for a quorum of ready replicas. Secondaries can
  // only register through the execution card published further down, so waiting here could block
  // for good.
  coro_t::spawn_sometime([this, contract = first_contract, keepalive,
                          place = std::shared_ptr<new_mutex_in_line_t>(std::move(first_place))]() {
    apply_contract_on_store_thread(contract, keepalive, place);
  });
  params->enable_gc(*primary_branch);
  contract_execution_bcard_t execution_card;
  execution_card.remote_replicator_server = remote_replicator_server.get_bcard();
  execution_card.replica = local_replicator.get_replica()->make_replica_bcard();
  execution_card.peer = context->mailbox_manager->get_connectivity_cluster()->get_me();
  published_card_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> execution_entry(
      context->local_execution_bcards, std::make_pair(context->server_id, *primary_branch), execution_card);
  table_query_bcard_t primary_card;
  primary_card.region = region;
  primary_card.primary = primary_query_server.get_bcard();
  published_query_card_t primary_entry(context->local_query_bcards, generate_uuid(), primary_card);
  // This wait returns on the drain instead of throwing. Until then it keeps the servers and cards
  // of this scope alive.
  keepalive.get_drain_signal()->wait_lazily_unordered();
}

void primary_execution_t::update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) {
  guarantee(get_thread_id() == home_thread());
  if (!branch_in_raft_state.is_pulsed()) {
    // The whole region must map to this branch. If one part of it still shows an older branch,
    // registered turns false and the check is made again at the next update. Before run has made
    // its branch, the answer is false from the start.
    bool registered = static_cast<bool>(primary_branch);
    raft_state.current_branches.visit(region, [&](const region_t &, const branch_id_t &branch) {
      if (!primary_branch || branch != *primary_branch)
        registered = false;
    });
    if (registered) {
      branch_in_raft_state.pulse();
      // Sent before the comparison below, since the state that shows the branch may hold an
      // unchanged contract, for which this method returns early.
      send_ack(contract_id, contract_ack_t::state_t::primary_in_progress);
    }
  }
  const auto &entry = raft_state.contracts.at(contract_id);
  guarantee(static_cast<bool>(entry.second.primary));
  guarantee(entry.second.primary->server == context->server_id);
  guarantee(entry.first == region);

  contract_ref_t contract = make_contract_info(contract_id, raft_state);
  // Raft state also changes for reasons that don't concern this contract. The write settings are
  // compared as well as the id, because they come from the table's config: a change from single to
  // majority acks under the same contract id still needs a new contract_info_t and a new sync.
  if (contract->contract_id == contract_on_home_thread->contract_id &&
      contract->write_durability == contract_on_home_thread->write_durability &&
      contract->write_ack_mode == contract_on_home_thread->write_ack_mode)
    return;
  // Wakes the older contract's coroutine out of its wait. Otherwise an old contract that can't
  // reach its quorum would hold the mutex and keep the new one from being applied.
  contract_on_home_thread->superseded.pulse_if_not_already_pulsed();
  contract_on_home_thread = contract;
  // Readiness was earned by a sync under the old contract, so it falls back to in progress. A
  // primary_need_branch ack stays as it is and is sent again with its branch history under the new
  // id.
  if (last_ack && last_ack->state == contract_ack_t::state_t::primary_ready)
    last_ack = contract_ack_t(contract_ack_t::state_t::primary_in_progress);
  // The place is taken here and not in the coroutine, so the order in line is the order of the
  // calls, whichever coroutine starts first.
  auto place = std::make_shared<new_mutex_in_line_t>(&contract_update_mutex);
  coro_t::spawn_sometime([this, contract, keepalive = drainer.lock(), place]() {
    apply_contract_on_store_thread(contract, keepalive, place);
  });
  // The spawned coroutine has not run yet, so this ack goes out ahead of the ready ack it may
  // send. Before run has made its branch there is nothing to send.
  if (last_ack)
    params->send_ack(contract_id, *last_ack);
}

void primary_execution_t::apply_contract_on_store_thread(contract_ref_t contract, auto_drainer_t::lock_t keepalive,
                                                         std::shared_ptr<new_mutex_in_line_t> place) {
  try {
    // Either a later contract or the end of the execution stops the wait for the mutex and the
    // sync.
    wait_any_t interruptor(&contract->superseded, keepalive.get_drain_signal());
    wait_interruptible(place->acq_signal(), &interruptor);
    bool ack_due = false;
    {
      cross_thread_signal_t store_interruptor(&interruptor, store->home_thread());
      on_thread_t on_store_thread(store->home_thread());
      // Installed before the sync, so writes that arrive while it runs are already judged by the
      // new contract. Without a dispatcher this is all that happens, and no ready ack is due.
      contract_on_store_thread = contract;
      if (our_dispatcher != nullptr) {
        // The lock makes the end of serve wait for this sync, and its drain signal interrupts the
        // sync, so the dispatcher is not destroyed beneath it.
        auto_drainer_t::lock_t dispatcher_keepalive(dispatcher_drainer);
        wait_any_t sync_interruptor(&store_interruptor, dispatcher_keepalive.get_drain_signal());
        sync_contract_with_replicas(contract, &sync_interruptor);
        ack_due = true;
      }
    }
    // Back on the home thread, where last_ack and params are used.
    if (ack_due)
      send_ack(contract->contract_id, contract_ack_t::state_t::primary_ready);
  } catch (const interrupted_exc_t &) {
  }
  place.reset();
}

void primary_execution_t::sync_contract_with_replicas(const contract_ref_t &contract, const signal_t *interruptor) {
  guarantee(our_dispatcher != nullptr);
  std::unique_ptr<watchable_t<std::set<server_id_t>>> ready = our_dispatcher->get_ready_servers();
  for (;;) {
    ready->run_until_satisfied(
        [&](const std::set<server_id_t> &servers) { return contract_has_quorum(contract->contract, servers); },
        interruptor);
    // Each attempt gets a fresh callback, so acks of an earlier sync write don't count towards
    // this one. If a replica drops out after the wait above and the write ends short of a quorum,
    // the loop waits for ready servers again.
    sync_callback_t callback(contract);
    our_dispatcher->spawn_write(sync_write(region, ql::profile_flag_t::DONT_PROFILE), order_token_t(), &callback);
    wait_interruptible(&callback.done, interruptor);
    if (callback.has_quorum())
      return;
  }
}

bool primary_execution_t::on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter,
                                   order_token_t order_token, const signal_t *interruptor,
                                   write_response_t *response_out, admin_err_t *error_out) {
  guarantee(our_dispatcher != nullptr);
  // The reference keeps this contract alive while the write waits, even if another is installed
  // meanwhile; the callback below holds a plain pointer into it.
  const contract_ref_t contract = contract_on_store_thread;
  if (contract->contract.primary->hand_over)
    return refuse(error_out,
                  "The primary replica is currently changing from one replica to another. The write was not "
                  "performed. This error should go away in a couple of seconds.",
                  query_state_t::FAILED);
  if (!contract_has_quorum(contract->contract, our_dispatcher->ready_servers()))
    return refuse(error_out, "The primary replica isn't connected to a quorum of replicas. The write was not performed.",
                  query_state_t::FAILED);
  // Refusals above this point are FAILED, as nothing has been dispatched. Once the write is
  // spawned some replicas may have performed it, so a failure after that is INDETERMINATE.
  write_ack_callback_t callback(response_out, contract->write_durability, contract->write_ack_mode, &contract->contract);
  if (!dispatch_and_wait(write, order_token, &callback, exiter, interruptor))
    return refuse(error_out,
                  "The primary replica lost contact with the secondary replicas. The write may or may not have been "
                  "performed.",
                  query_state_t::INDETERMINATE);
  return true;
}

bool primary_execution_t::dispatch_and_wait(const write_t &write, order_token_t order_token,
                                            write_ack_callback_t *callback, fifo_enforcer_sink_t::exit_write_t *exiter,
                                            const signal_t *interruptor) {
  // The write is handed to the dispatcher before its turn ends, which keeps the dispatch order
  // equal to the order of the turns. The turn ends before the wait, so later writes need not wait
  // for this one's acks.
  our_dispatcher->spawn_write(write, order_token, callback);
  if (exiter != nullptr)
    exiter->end();
  wait_interruptible(callback->result.get_ready_signal(), interruptor);
  return callback->result.assert_get_value();
}

bool primary_execution_t::on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter,
                                  order_token_t order_token, const signal_t *interruptor,
                                  read_response_t *response_out, admin_err_t *error_out) {
  guarantee(our_dispatcher != nullptr);
  // The primary query server refuses the other modes.
  guarantee(read.read_mode == read_mode_t::MAJORITY || read.read_mode == read_mode_t::SINGLE);
  // Looked at before anything waits, so no reference to the contract is taken.
  if (!contract_has_quorum(contract_on_store_thread->contract, our_dispatcher->ready_servers()))
    return refuse(error_out,
                  "The primary replica isn't connected to a quorum of replicas. The read was not performed, you can "
                  "do an outdated read using `read_mode=\"outdated\"`.",
                  query_state_t::FAILED);
  // A query that can't be performed becomes a refusal with its own message and state. An
  // interruption is not caught here and passes to the caller.
  try {
    our_dispatcher->read(read, exiter, order_token, interruptor, response_out);
  } catch (const cannot_perform_query_exc_t &e) {
    return refuse(error_out, e.what(), e.get_query_state());
  }
  if (read.read_mode == read_mode_t::SINGLE)
    return true;
  // The read has already filled the response, but it counts only if this succeeds. The sync write
  // is dispatched after the read, behind the writes whose effects the read saw.
  return confirm_majority_read(read, order_token, interruptor, error_out);
}

bool primary_execution_t::confirm_majority_read(const read_t &read, order_token_t order_token,
                                                const signal_t *interruptor, admin_err_t *error_out) {
  const write_t sync = sync_write(read.get_region(), read.profile);
  // Taken anew, as the contract may have changed while the read was waiting. A hand-over that
  // began in the meantime is caught here, though the read itself went through.
  const contract_ref_t contract = contract_on_store_thread;
  if (contract->contract.primary->hand_over)
    return refuse(error_out,
                  "The primary replica is currently changing from one replica to another. The read could not be "
                  "guaranteed as committed. This error should go away in a couple of seconds.",
                  query_state_t::FAILED);
  write_response_t discarded;
  // Hard durability and majority acks are fixed here, whatever the table's own settings: with
  // single acks configured for writes, a majority read still waits for a majority.
  write_ack_callback_t callback(&discarded, write_durability_t::hard, write_acks_t::MAJORITY, &contract->contract);
  // No exiter is passed, because the read's turn was already given to the dispatcher's read. A
  // failure is FAILED and not INDETERMINATE, since the caller asked for no change to the data.
  if (!dispatch_and_wait(sync, order_token, &callback, nullptr, interruptor))
    return refuse(error_out,
                  "The primary replica lost contact with the secondary replicas. The read could not be guaranteed as "
                  "committed.",
                  query_state_t::FAILED);
  return true;
}
