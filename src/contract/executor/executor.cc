// The contract executor: its update pass, the wrappers that give each execution its store, name and acks, and the
// shard status it reports.
#include "contract/executor/executor.hpp"

#include <set>

#include "base/containers/printf_buffer.hpp"
#include "contract/branch_history_gc.hpp"
#include "contract/cpu_sharding.hpp"
#include "core/concurrency/interruptor.hpp"
#include "replication/branch_history_manager.hpp"

// Keeps one execution running for each key that the Raft state asks of this server. A state change
// wakes two pumps: the update pass creates, updates and destroys wrappers, and the garbage
// collection pass removes branches that no execution needs. Both passes take the executions lock
// for writing, so neither sees the map while the other works on it. Each wrapper is its
// execution's way back: acks go through it into the shared ack map, which the shard status is read
// from, and enable_gc wakes the collection pass.
class contract_executor_t::execution_wrapper_t : public execution_t::params_t {
 public:
  // The execution is made in the body, once the store view and the name exist, because the
  // execution_t constructor already calls get_store on this wrapper.
  execution_wrapper_t(contract_executor_t *parent, const execution_key_t &key, const contract_id_t &id,
                      const table_raft_state_t &state)
      : parent_(parent),
        contract_id_(id),
        store_subview_(parent->stores.at(get_cpu_shard_number(key.region)), key.region),
        name_(strprintf("%s-%d", execution_role_name(key.role), ++parent->name_counter)) {
    switch (key.role) {
      case execution_key_t::role_t::primary:
        execution_ = parent->kinds.primary(&parent->context, this, id, state);
        break;
      case execution_key_t::role_t::secondary:
        execution_ = parent->kinds.secondary(&parent->context, this, id, state, key.branch);
        break;
      case execution_key_t::role_t::erase:
        execution_ = parent->kinds.erase(&parent->context, this, id, state);
        break;
      default:
        unreachable();
    }
  }

  // The execution first, which waits for its own work; then its ack.
  ~execution_wrapper_t() override {
    // An execution may still send an ack while it shuts down; deleting the ack before this would
    // let such a late one stay in the map.
    execution_.reset();
    parent_->acks.delete_key(std::make_pair(parent_->server_id, contract_id_));
  }

  void update(const contract_id_t &id, const table_raft_state_t &state) {
    const contract_id_t old_id = contract_id_;
    // Set before the execution hears of the new contract, so that an ack it sends from within
    // update_contract passes the check in send_ack.
    contract_id_ = id;
    execution_->update_contract(id, state);
    // With an unchanged id the ack stays, since it still belongs to the current contract.
    if (old_id != id)
      parent_->acks.delete_key(std::make_pair(parent_->server_id, old_id));
  }

  perfmon_collection_t *perfmon_parent() override { return parent_->perfmons; }
  const std::string &perfmon_name() override { return name_; }
  store_view_t *get_store() override { return &store_subview_; }

  void send_ack(const contract_id_t &id, const contract_ack_t &ack) override {
    guarantee(get_thread_id() == parent_->home_thread());
    // Work begun under an earlier contract can finish after update has moved on; its ack would
    // otherwise bring back a key that update has deleted.
    if (id == contract_id_)
      parent_->acks.set_key_no_equals(std::make_pair(parent_->server_id, id), ack);
  }

  void enable_gc(const branch_id_t &branch) override {
    guarantee(get_thread_id() == parent_->home_thread());
    guarantee(!static_cast<bool>(enable_gc_branch_));
    enable_gc_branch_ = branch;
    // This may have been the last execution that the collection pass was held up by.
    parent_->gc_pump.notify();
  }

  const contract_id_t &contract_id() const { return contract_id_; }
  const std::optional<branch_id_t> &enable_gc_branch() const { return enable_gc_branch_; }

 private:
  // Empty until the execution calls enable_gc, which blocks collection for the whole table; a nil
  // branch means that it has called and needs no history.
  std::optional<branch_id_t> enable_gc_branch_;
  contract_executor_t *const parent_;
  contract_id_t contract_id_;
  store_subview_t store_subview_;
  const std::string name_;
  std::unique_ptr<execution_t> execution_;
};

contract_executor_t::contract_executor_t(const server_id_t &id, mailbox_manager_t *mailbox_manager,
                                         watchable_t<table_raft_state_t> *state,
                                         watchable_map_t<std::pair<server_id_t, branch_id_t>,
                                                         contract_execution_bcard_t> *all_execution_bcards,
                                         const std::vector<store_view_t *> &shard_stores,
                                         branch_history_manager_t *branch_history_manager,
                                         backfill_throttler_t *backfill_throttler,
                                         backfill_progress_tracker_t *backfill_progress_tracker,
                                         perfmon_collection_t *table_perfmons, const execution_kinds_t &execution_kinds)
    : server_id(id),
      raft_state(state->clone()),
      stores(shard_stores),
      perfmons(table_perfmons),
      kinds(execution_kinds),
      context{id,
              mailbox_manager,
              branch_history_manager,
              backfill_progress_tracker,
              backfill_throttler,
              all_execution_bcards,
              &local_execution_bcards,
              &local_query_bcards},
      update_pump([this](const signal_t *interruptor) { update_pass(interruptor); }, 1),
      gc_pump([this](const signal_t *interruptor) { gc_pass(interruptor); }, 1),
      state_subscription(
          [this]() {
            update_pump.notify();
            gc_pump.notify();
          },
          raft_state.get(), initial_call_t::NO) {
  // Wrappers pick their store by the CPU shard number of their region, so there has to be one
  // store for each shard.
  guarantee(stores.size() == static_cast<size_t>(CPU_SHARD_COUNT));
  // The subscription makes no initial call, so the first pass over the present state is asked for
  // here.
  update_pump.notify();
}

contract_executor_t::~contract_executor_t() {
  // Notifications stop first, so that nothing wakes a pump once it is being drained.
  state_subscription.reset(nullptr);
  update_pump.drain();
  gc_pump.drain();
  // A pass still running keeps the lock until it is done with the executions.
  rwlock_acq_t lock(&executions_lock, access_t::write);
  executions.clear();
}

// Gives null when interrupted, upon which a pass returns without having touched anything.
std::unique_ptr<rwlock_acq_t> contract_executor_t::lock_executions(const signal_t *interruptor) {
  guarantee(get_thread_id() == home_thread());
  try {
    return std::make_unique<rwlock_acq_t>(&executions_lock, access_t::write, interruptor);
  } catch (const interrupted_exc_t &) {
    return nullptr;
  }
}

void contract_executor_t::update_pass(const signal_t *interruptor) {
  std::unique_ptr<rwlock_acq_t> lock = lock_executions(interruptor);
  if (!lock)
    return;
  std::set<execution_key_t> wanted;
  raft_state->apply_read([&](const table_raft_state_t *state) {
    for (const auto &[contract_id, region_and_contract] : state->contracts) {
      const region_t &region = region_and_contract.first;
      const execution_key_t key =
          make_execution_key(server_id, region, region_and_contract.second,
                             region_current_branch(state->current_branches, region));
      wanted.insert(key);
      auto it = executions.find(key);
      if (it != executions.end()) {
        it->second->update(contract_id, *state);
        continue;
      }
      // An execution under an old key may still hold part of this region. When a secondary becomes
      // the primary of the same region, its key changes: this pass finds the overlap and only
      // destroys the old execution, and the next pass creates the new one.
      bool overlapping = false;
      for (const auto &pair : executions) {
        if (regions_overlap(pair.first.region, region)) {
          overlapping = true;
          break;
        }
      }
      if (!overlapping)
        executions[key] = std::make_unique<execution_wrapper_t>(this, key, contract_id, *state);
    }
  });
  bool deleted = false;
  // Kept out of the apply_read callback above, because destroying an execution waits for its work
  // to end.
  for (auto it = executions.begin(); it != executions.end();) {
    if (wanted.count(it->first) == 0) {
      // Erased before the wrapper is destroyed, so that nothing sees a wrapper half gone.
      std::unique_ptr<execution_wrapper_t> wrapper = std::move(it->second);
      it = executions.erase(it);
      wrapper.reset();
      deleted = true;
    } else {
      ++it;
    }
  }
  // A contract skipped above for an overlap may now have its region free, so another pass looks
  // again.
  if (deleted)
    update_pump.notify();
}

void contract_executor_t::gc_pass(const signal_t *interruptor) {
  std::unique_ptr<rwlock_acq_t> lock = lock_executions(interruptor);
  if (!lock)
    return;
  // Starts as the branches that could go; each execution's needs are then taken out of the set,
  // and what is left is removed.
  std::set<branch_id_t> remove_candidates;
  context.branch_history_manager->prepare_branch_gc(&remove_candidates);
  bool collect = true;
  raft_state->apply_read([&](const table_raft_state_t *state) {
    // Contracts that no execution has taken up yet, such as one waiting for an overlap to clear.
    // What history they need is not known, so one left over stops the collection.
    std::set<contract_id_t> uncovered;
    for (const auto &entry : state->contracts) uncovered.insert(entry.first);
    for (const auto &[key, wrapper] : executions) {
      uncovered.erase(wrapper->contract_id());
      if (!wrapper->enable_gc_branch()) {
        collect = false;
        break;
      }
      if (!wrapper->enable_gc_branch()->is_nil())
        keep_ancestors_live(*wrapper->enable_gc_branch(), key.region, *context.branch_history_manager,
                            state->branch_history, &remove_candidates);
    }
    if (!uncovered.empty())
      collect = false;
  });
  if (collect)
    context.branch_history_manager->perform_branch_gc(remove_candidates);
}

range_map_t<key_range_t::right_bound_t, shard_replica_status_t> contract_executor_t::get_shard_status() {
  guarantee(get_thread_id() == home_thread());
  // Covers the whole key space, from the empty key to the unbounded right end; ranges this server
  // does not replicate keep the default status.
  range_map_t<key_range_t::right_bound_t, shard_replica_status_t> status(
      key_range_t::right_bound_t(store_key_t()), key_range_t::right_bound_t(), shard_replica_status_t{});
  raft_state->apply_read([&](const table_raft_state_t *state) {
    for (const auto &[contract_id, region_and_contract] : state->contracts) {
      if (region_and_contract.second.replicas.count(server_id) == 0)
        continue;
      const key_range_t &keys = region_and_contract.first.inner;
      const std::optional<contract_ack_t> ack = acks.get_key(std::make_pair(server_id, contract_id));
      // Flags are only ever set, so contracts over the same keys add up: one with primary_ready
      // and another without an ack give is_primary and transitioning together.
      status.update(key_range_t::right_bound_t(keys.left), keys.right, [&](shard_replica_status_t *s) {
        if (!ack) {
          s->transitioning = true;
          return;
        }
        switch (ack->state) {
          case contract_ack_t::state_t::primary_need_branch:
            s->is_primary = true;
            s->waiting_for_quorum = true;
            break;
          case contract_ack_t::state_t::primary_in_progress:
          case contract_ack_t::state_t::primary_ready:
            s->is_primary = true;
            break;
          case contract_ack_t::state_t::secondary_need_primary:
            s->is_secondary = true;
            s->waiting_for_primary = true;
            break;
          case contract_ack_t::state_t::secondary_backfilling:
            s->is_secondary = true;
            s->backfilling = true;
            break;
          case contract_ack_t::state_t::secondary_streaming:
            s->is_secondary = true;
            break;
        }
      });
    }
  });
  return status;
}
