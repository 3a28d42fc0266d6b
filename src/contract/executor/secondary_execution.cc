// The secondary execution: the passes that report the store's version, serve outdated reads, find the primary,
// backfill from it and follow its writes, and the contract updates in between.

#include "contract/executor/secondary_execution.hpp"

#include <memory>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "contract/executor/backfill_watchdog.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "replication/backfill_metadata.hpp"
#include "replication/remote_replicator_client.hpp"
#include "replication/version_blob.hpp"
#include "routing/direct_query_server.hpp"
#include "runtime/coroutines.hpp"

namespace {

// The contract under the id, which must list this server once among its replicas and cover the region.
const contract_t &contract_of(const table_raft_state_t &raft_state, const contract_id_t &cid, const region_t &region,
                              const server_id_t &me) {
  const auto &entry = raft_state.contracts.at(cid);
  guarantee(entry.second.replicas.count(me) == 1);
  guarantee(entry.first == region);
  return entry.second;
}

// The server's name in the table's configuration, else its id.
std::string name_of(const server_name_map_t &names, const server_id_t &server) {
  const auto it = names.names.find(server);
  return it != names.names.end() ? std::string(it->second.second.c_str()) : server.print();
}

bool counts_as_voter(const contract_t &c, const server_id_t &me) {
  return c.voters.count(me) == 1 || (c.temp_voters && c.temp_voters->count(me) == 1);
}

// An object that lives on the store's thread and is destroyed there, wherever its owner goes.
template <class T>
class on_store_thread_t {
 public:
  explicit on_store_thread_t(threadnum_t store_thread) : store_thread_(store_thread) {}
  ~on_store_thread_t() {
    // An object that was never made, as when a pass ends before its make(), needs no thread
    // switch.
    if (object_ != nullptr) {
      // The switch lasts to the end of this block, so the object is destroyed on the store's
      // thread and the owner then carries on where it was.
      on_thread_t on_store(store_thread_);
      object_.reset();
    }
  }
  on_store_thread_t(const on_store_thread_t &) = delete;
  on_store_thread_t &operator=(const on_store_thread_t &) = delete;

  // On the store's thread.
  template <class... args_t>
  void make(args_t &&...args) {
    object_ = std::make_unique<T>(std::forward<args_t>(args)...);
  }
  T *get() const { return object_.get(); }

 private:
  threadnum_t store_thread_;
  std::unique_ptr<T> object_;
};

// The client that follows the primary, and its failure seen from the execution's home thread.
struct follower_t {
  template <class... args_t>
  follower_t(threadnum_t home_thread, args_t &&...args)
      : client(std::forward<args_t>(args)...), failed_on_home_thread(client.get_failed_signal(), home_thread) {}
  // Declared before the signal that watches it: members are built in this order and destroyed in
  // reverse, so the client outlives the relay of its failure.
  remote_replicator_client_t client;
  cross_thread_signal_t failed_on_home_thread;
};

}  // namespace

secondary_execution_t::secondary_execution_t(const context_t *c, params_t *p, const contract_id_t &contract_id,
                                             const table_raft_state_t &raft_state, const branch_id_t &branch)
    : execution_t(c, p),
      should_follow_primary_(false),
      primary_(server_id_t::from_uuid(nil_uuid())),
      branch_(branch),
      contract_id_(contract_id) {
  const contract_t &contract = contract_of(raft_state, contract_id, region, context->server_id);
  // Without a primary or a branch the defaults above stay: nothing is followed and primary_
  // remains nil, which update_contract() tests for.
  if (contract.primary && !branch.is_nil()) {
    const auto it = raft_state.branch_history.branches.find(branch);
    guarantee(it != raft_state.branch_history.branches.end(), "the branch to follow is not in the Raft state");
    // The origin must equal the region exactly; a branch that began on a larger or smaller region
    // is not followed.
    if (it->second.origin.get_domain() == region) {
      should_follow_primary_ = true;
      primary_ = contract.primary->server;
    }
  }
  counts_as_voter_ = counts_as_voter(contract, context->server_id);
  // Comes after primary_ is settled, because the primary's name is looked up by it.
  take_names(raft_state);
  // The drainer's lock is taken here and not inside run(), so destruction waits for the coroutine
  // even if it has not started yet.
  coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() { run(keepalive); });
}

secondary_execution_t::~secondary_execution_t() {}

void secondary_execution_t::update_contract(const contract_id_t &contract_id, const table_raft_state_t &raft_state) {
  guarantee(get_thread_id() == home_thread());
  const contract_t &contract = contract_of(raft_state, contract_id, region, context->server_id);
  // An execution that follows a primary accepts only contracts naming that same primary; one that
  // follows none accepts whatever primary the contract has.
  guarantee(primary_.get_uuid().is_nil() || (contract.primary && primary_ == contract.primary->server));
  // The state already reported holds under the new contract too, so it is repeated under the new
  // id. Before the first ack there is nothing to repeat, and an unchanged id sends nothing.
  if (contract_id != contract_id_ && last_ack_)
    params->send_ack(contract_id, *last_ack_);
  contract_id_ = contract_id;
  // run_pass() reads this when it makes a follower, so a change affects the backfill priority of
  // later followers, not of one already made.
  counts_as_voter_ = counts_as_voter(contract, context->server_id);
  take_names(raft_state);
}

void secondary_execution_t::take_names(const table_raft_state_t &raft_state) {
  table_name_ = raft_state.config.config.basic.name.c_str();
  primary_name_ = name_of(raft_state.config.server_names, primary_);
  own_name_ = name_of(raft_state.config.server_names, context->server_id);
}

std::string secondary_execution_t::describe_backfill() const {
  printf_buffer_t region_text;
  debug_print(&region_text, region);
  return "of table `" + table_name_ + "` (region " + region_text.c_str() + ") from server " + primary_name_ +
         " into server " + own_name_;
}

void secondary_execution_t::send_ack(const contract_ack_t &ack) {
  // Uses the id current at this moment, so a pass that began under an earlier contract reports
  // under the latest one.
  params->send_ack(contract_id_, ack);
  // Kept for update_contract(), which sends it again when the id changes.
  last_ack_ = ack;
}

void secondary_execution_t::run(auto_drainer_t::lock_t keepalive) {
  // Lives outside the loop, so garbage collection is enabled once per execution and not once per
  // pass.
  bool gc_enabled = false;
  while (!keepalive.get_drain_signal()->is_pulsed()) {
    try {
      // An interruption does not end the loop by itself. If the drain signal caused it, the loop
      // condition stops the passes; if the loss of the primary cut a backfill short, another pass
      // begins.
      run_pass(keepalive.get_drain_signal(), &gc_enabled);
    } catch (const interrupted_exc_t &) {
    } catch (const backfill_failed_exc_t &) {
      // Logged where it failed; the next pass looks for the primary again.
    }
  }
}

void secondary_execution_t::run_pass(const signal_t *drain_signal, bool *gc_enabled) {
  typedef watchable_map_var_t<uuid_u, table_query_bcard_t>::entry_t query_entry_t;
  // Declared before query_entry and therefore destroyed after it: the card is withdrawn before the
  // server it points to goes away.
  on_store_thread_t<direct_query_server_t> direct(store->home_thread());
  contract_ack_t ack(contract_ack_t::state_t::secondary_need_primary);
  {
    // Built before the switch to the store's thread and destroyed after the return from it, so
    // both happen on the thread of the drain signal.
    cross_thread_signal_t store_drain(drain_signal, store->home_thread());
    on_thread_t on_store(store->home_thread());
    read_token_t token;
    store->take_read_token(&token);
    ack.version = to_version_map(store->read_metainfo(order_token_t(), &token, region, &store_drain));
    direct.make(context->mailbox_manager, store);
  }
  // Must follow the read above, which fills in the version; the ack then carries the version
  // together with the branch history exported for it.
  context->branch_history_manager->export_branch_history(*ack.version, &ack.branch_history);
  send_ack(ack);
  table_query_bcard_t query_card;
  query_card.region = region;
  query_card.direct = direct.get()->get_bcard();
  query_entry_t query_entry(context->local_query_bcards, generate_uuid(), query_card);

  // With nothing to follow, the pass stays here and keeps the outdated reads available until the
  // execution goes; run() then leaves its loop.
  if (!should_follow_primary_) {
    drain_signal->wait_lazily_unordered();
    return;
  }

  // The primary's card, found once; its loss or its server's disconnection ends the pass.
  std::optional<contract_execution_bcard_t> primary_card;
  cond_t card_found, card_lost;
  std::unique_ptr<disconnect_watcher_t> primary_disconnected;
  // Declared after the variables its callback captures by reference, so it is gone before they
  // are. The initial call delivers a card that is already present, which would otherwise be waited
  // for until its next change.
  watchable_map_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t>::key_subscription_t subscription(
      context->all_execution_bcards, std::make_pair(primary_, branch_),
      [&](const contract_execution_bcard_t *card) {
        // Only the first card counts. Later updates of it are ignored, which also keeps card_found
        // from being pulsed twice.
        if (card != nullptr && !primary_card) {
          primary_card = *card;
          // The watcher has to exist before card_found is pulsed, since the code after the wait
          // uses it without a check.
          primary_disconnected = std::make_unique<disconnect_watcher_t>(context->mailbox_manager, card->peer);
          card_found.pulse();
        } else if (card == nullptr && primary_card) {
          // The card may vanish, return and vanish again within one pass, so the condition can
          // already be pulsed here.
          card_lost.pulse_if_not_already_pulsed();
        }
      },
      initial_call_t::YES);
  // Outdated reads stay available during this wait. A drain throws out of the pass.
  wait_interruptible(&card_found, drain_signal);

  // A replica being backfilled offers no outdated reads.
  query_entry = query_entry_t();
  send_ack(contract_ack_t(contract_ack_t::state_t::secondary_backfilling));

  // The drain signal is among the three, so whatever waits on primary_lost also stops when the
  // execution is destroyed.
  wait_any_t primary_lost(&card_lost, primary_disconnected.get(), drain_signal);
  on_store_thread_t<follower_t> follower(store->home_thread());
  {
    cross_thread_signal_t store_interruptor(&primary_lost, store->home_thread());
    // Put together before the thread switch, because the names belong to the home thread, where
    // update_contract() replaces them.
    const std::string what = describe_backfill();
    on_thread_t on_store(store->home_thread());
    // Lives only as long as this block, so it watches the making of the follower and not the
    // streaming afterwards.
    backfill_watchdog_t watchdog(context->backfill_progress_tracker->insert_progress_tracker(region), what);
    // The first argument is for follower_t, which relays the client's failure to that thread; the
    // others go on to the client. If this throws, the pass ends before garbage collection is
    // enabled or streaming is reported.
    follower.make(home_thread(), context->backfill_throttler, backfill_config_t(), context->backfill_progress_tracker,
                  context->mailbox_manager, context->server_id,
                  counts_as_voter_ ? backfill_throttler_t::priority_t::critical_t::CRITICAL
                                   : backfill_throttler_t::priority_t::critical_t::NONCRITICAL,
                  branch_, primary_card->remote_replicator_server, primary_card->replica, primary_, store,
                  context->branch_history_manager, &store_interruptor);
  }
  if (!*gc_enabled) {
    params->enable_gc(branch_);
    *gc_enabled = true;
  }
  send_ack(contract_ack_t(contract_ack_t::state_t::secondary_streaming));
  // Publishes the same card as before under a fresh id, now that the backfill is over.
  query_entry = query_entry_t(context->local_query_bcards, generate_uuid(), query_card);
  // Either way the pass simply returns: its locals are torn down, the follower on the store's
  // thread, and run() decides whether another pass starts.
  wait_any_t streaming_ended(&primary_lost, &follower.get()->failed_on_home_thread);
  streaming_ended.wait_lazily_unordered();
}
