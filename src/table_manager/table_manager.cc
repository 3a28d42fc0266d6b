// The table manager: its Raft member, executor and directories, its card, its status, and taking up and giving up
// the leader role.
#include "table_manager/table_manager.hpp"

#include <string>

#include "base/errors.hpp"
#include "runtime/coroutines.hpp"

namespace {

// Gives the stores as views, in shard order, for the executor; shard_stores() gives the same range
// as store_t, which the index syncer works on.
std::vector<store_view_t *> cpu_sharded_stores(multistore_ptr_t *multistore) {
  std::vector<store_view_t *> stores;
  for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i)
    stores.push_back(multistore->get_cpu_sharded_store(i));
  return stores;
}

std::vector<store_t *> shard_stores(multistore_ptr_t *multistore) {
  std::vector<store_t *> stores;
  for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i) stores.push_back(multistore->get_shard_store(i));
  return stores;
}

}  // namespace

// The card starts as an empty placeholder, because its parts come from members built later; the
// body fills it in once they exist. The directory subscription makes an initial call, so cards of
// peers already present reach the Raft and minidir directories during construction.
table_manager_t::table_manager_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                                 watchable_map_t<server_id_t, server_config_versioned_t> *server_configs,
                                 table_manager_directory_t *table_manager_directory,
                                 backfill_throttler_t *backfill_throttler, server_connections_map_t *connections_map,
                                 const uuid_u &table_id, const multi_table_manager_timestamp_t::epoch_t &epoch,
                                 const raft_member_id_t &raft_member_id,
                                 raft_storage_interface_t<table_raft_state_t> *raft_storage,
                                 raft_start_election_immediately_t start_election, multistore_ptr_t *multistore,
                                 perfmon_collection_t *parent_perfmon_collection)
    : table_id_(table_id),
      epoch_(epoch),
      raft_member_id_(raft_member_id),
      mailbox_manager_(mailbox_manager),
      server_configs_(server_configs),
      connections_map_(connections_map),
      perfmon_membership_(parent_perfmon_collection, &perfmon_collection_, "regions"),
      raft_(raft_member_id, mailbox_manager, raft_directory_.get_values(), raft_storage,
            "Table " + uuid_to_str(table_id), start_election),
      table_manager_bcard_(table_manager_bcard_t()),
      raft_bcard_(raft_.get_business_card()),
      raft_bcard_copier_(
          [this]() {
            // Replaces the Raft part alone and keeps the other fields. A change that arrives
            // before the body has run only touches the placeholder, and the body reads the Raft
            // card afresh.
            const raft_bcard_t card = raft_bcard_->get();
            table_manager_bcard_.apply_atomic_op([&](table_manager_bcard_t *bcard) {
              bcard->raft_business_card = card;
              return true;
            });
          },
          raft_bcard_.get(), initial_call_t::NO),
      execution_bcard_read_manager_(mailbox_manager),
      committed_raft_state_(raft_.get_raft()->get_committed_state()->subview(
          [](const raft_member_t<table_raft_state_t>::state_and_config_t &committed) { return committed.state; })),
      contract_executor_(server_id, mailbox_manager, committed_raft_state_.get(),
                         execution_bcard_read_manager_.get_values(), cpu_sharded_stores(multistore),
                         multistore->get_branch_history_manager(), backfill_throttler, &backfill_progress_,
                         &perfmon_collection_, execution_kinds_t()),
      execution_bcard_write_manager_(mailbox_manager, contract_executor_.get_local_execution_bcards(),
                                     execution_bcard_minidir_directory_.get_values()),
      contract_ack_write_manager_(mailbox_manager, contract_executor_.get_acks(),
                                  contract_ack_minidir_directory_.get_values()),
      committed_table_config_(committed_raft_state_->subview(
          [](const table_raft_state_t &state) { return state.config.config; })),
      sindex_manager_(shard_stores(multistore), committed_table_config_.get()),
      table_directory_subs_(
          table_manager_directory,
          [this](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *card) {
            on_table_directory_change(key, card);
          },
          initial_call_t::YES),
      readiness_(raft_.get_raft()->get_readiness_for_change()),
      raft_readiness_subs_([this]() { on_readiness_change(); }) {
  guarantee(!raft_member_id_.is_nil());
  guarantee(!epoch_.is_unset());

  // Built aside and set in one step, so that watchers see either the placeholder or the whole
  // card, never a half-filled one.
  table_manager_bcard_t bcard;
  bcard.timestamp.epoch = epoch_;
  bcard.timestamp.log_index = raft_.get_raft()->get_committed_state()->get().log_index;
  bcard.raft_member_id = raft_member_id_;
  bcard.raft_business_card = raft_bcard_->get();
  bcard.execution_bcard_minidir_bcard = execution_bcard_read_manager_.get_bcard();
  bcard.server_id = server_id;
  table_manager_bcard_.set_value(bcard);

  // Attached last, since a readiness change leads to a leader_t built from this manager, which by
  // now has its card and all its other parts.
  raft_readiness_subs_.reset(readiness_->get_publisher());
}

// In reverse order of construction: the subscriptions first, then the drainer, which waits for a leadership
// coroutine still running, then the index syncer, the minidir writers, the executor and the execution-card reader,
// and only then the leader role, while the Raft member and the card still exist.
table_manager_t::~table_manager_t() = default;

// Spreads one peer's card over three directories: Raft members, execution cards and contract
// acknowledgements. A null card means that the peer's entry is gone and clears the peer from all
// three.
void table_manager_t::on_table_directory_change(const std::pair<peer_id_t, uuid_u> &key,
                                                const table_manager_bcard_t *card) {
  // The directory covers the tables of all peers, so most keys may concern other tables.
  if (key.second != table_id_)
    return;
  // Members of other incarnations of the table never reach the Raft member.
  if (card != nullptr && card->timestamp.epoch == epoch_) {
    raft_directory_.set(key, card->raft_member_id, card->raft_business_card);
  } else {
    // Reached for a vanished card and also for a peer whose card moved to another epoch, whose
    // earlier entry must not stay with the Raft member.
    raft_directory_.remove(key);
  }
  // Every hosting server runs executions, whatever its epoch; a leader of any epoch collects acknowledgements.
  if (card != nullptr) {
    execution_bcard_minidir_directory_.set(key, card->server_id, card->execution_bcard_minidir_bcard);
    // A peer that stops leading keeps its card but loses this field, so its acknowledgement entry
    // has to be removed while its execution entry stays.
    if (card->leader.has_value()) {
      contract_ack_minidir_directory_.set(key, card->leader->uuid, card->leader->contract_ack_minidir_bcard);
    } else {
      contract_ack_minidir_directory_.remove(key);
    }
  } else {
    execution_bcard_minidir_directory_.remove(key);
    contract_ack_minidir_directory_.remove(key);
  }
}

void table_manager_t::on_readiness_change() {
  // Every flip runs its own pass; each reads the flag afresh under the lock, so a burst of flips ends in the state
  // of the last.
  auto_drainer_t::lock_t keepalive(&drainer_);
  // Run in a coroutine because the pass may wait for leader_lock_, which a subscription callback
  // should not do.
  coro_t::spawn_sometime([this, keepalive]() { update_leader(keepalive.get_drain_signal()); });
}

// Brings leader_ in line with the readiness flag: ready without a leader builds one, not ready
// with a leader destroys it, and the other two cases do nothing. If the flag goes true, false,
// true before the first pass runs, that pass builds the leader and the other two find nothing to
// do.
void table_manager_t::update_leader(const signal_t *drain_signal) {
  // Write access keeps get_status() from using leader_ while it is replaced. The wait takes no
  // interruptor, which is why the drain signal is checked right after it.
  rwlock_acq_t acq(&leader_lock_, access_t::write);
  // Once the manager is going away the readiness flag is gone: a pass that gets this far has nothing to do.
  if (drain_signal->is_pulsed())
    return;
  // Read only after the lock is held; a value read before the wait could be out of date and undo
  // what a later pass had done.
  const bool ready = readiness_->get();
  if (!ready && leader_ != nullptr) {
    leader_.reset();
  } else if (ready && leader_ == nullptr) {
    leader_ = std::make_unique<leader_t>(this);
  }
}

// Fills in only the parts that were asked for. They are gathered one after another, with possible
// waits between them, so the response as a whole is not a snapshot of one moment.
void table_manager_t::get_status(const table_status_request_t &request, const signal_t *interruptor,
                                 table_status_response_t *response) {
  if (request.want_config || request.want_raft_state) {
    // One read serves both parts, so the configuration, the Raft state and its log index belong to
    // the same commit.
    const raft_member_t<table_raft_state_t>::state_and_config_t committed =
        raft_.get_raft()->get_committed_state()->get();
    if (request.want_config)
      response->config = committed.state.config;
    if (request.want_raft_state) {
      response->raft_state = committed.state;
      multi_table_manager_timestamp_t timestamp;
      timestamp.epoch = epoch_;
      timestamp.log_index = committed.log_index;
      response->raft_state_timestamp = timestamp;
    }
  }
  if (request.want_sindexes) {
    // May wait on every store's thread, and an interruption leaves through here with the response
    // partly filled.
    for (const auto &[name, entry] : sindex_manager_.collect_status(interruptor)) {
      sindex_status_t status;
      status.progress_numerator = entry.second.processed;
      status.progress_denominator = entry.second.total;
      status.ready = entry.second.ready;
      status.outdated = entry.second.outdated;
      // No store recorded a start: the greatest start time, which reads back as none.
      status.start_time = static_cast<int64_t>(entry.second.start_time);
      response->sindexes[name] = std::make_pair(entry.first, status);
    }
  }
  if (request.want_contract_acks) {
    contract_executor_.get_acks()->read_all([&](const ack_key_t &key, const contract_ack_t *ack) {
      // Only the second half of the key is kept, so of several acknowledgements that share it, the
      // one read last remains.
      response->contract_acks.insert_or_assign(key.second, *ack);
    });
  }
  if (request.want_shard_status)
    response->shard_status = contract_executor_.get_shard_status();
  if (request.want_all_replicas_ready) {
    typedef table_status_request_t::all_replicas_ready_mode_t mode_t;
    switch (request.all_replicas_ready_mode) {
      case mode_t::INCLUDE_RAFT_TEST: {
        // Waits for its turn, then holds read access through the whole check, so update_leader()
        // cannot destroy the leader while the coordinator is still working.
        rwlock_acq_t acq(&leader_lock_, access_t::read, interruptor);
        response->all_replicas_ready =
            leader_ != nullptr && leader_->get_coordinator()->check_all_replicas_ready(interruptor);
        break;
      }
      case mode_t::FAST: {
        // Takes a place in line without waiting for it. If access is not granted at once, for
        // example while update_leader() holds the lock, the answer is false; false here can thus
        // mean not known to be ready.
        rwlock_in_line_t line(&leader_lock_, access_t::read);
        // The lock test stands first so that leader_ is looked at only with read access in hand.
        response->all_replicas_ready = line.read_signal()->is_pulsed() && leader_ != nullptr &&
                                       leader_->get_coordinator()->check_all_replicas_ready_fast();
        break;
      }
      default:
        unreachable();
    }
  }
}
