// The manager of all tables: start-up from the stored records, actions, status requests and the synchronisation
// of each table with the managers of the peers.

#include "table_manager/multi_table_manager.hpp"

#include <limits>
#include <string>

#include "base/archive/stl_types.hpp"
#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/coroutines.hpp"

// Loads the stored tables, then subscribes to the peers' directories and opens the mailboxes, so
// that messages meet a fully loaded set of tables. An action passes a check of its form, takes the
// table's write lock and goes on only if its timestamp supersedes the one held; stored record,
// stores and table manager then change under that lock. Directory changes and applied actions
// queue peers on a table, and a single coroutine for that table works through the queue, telling
// the peers what this server holds. Teardown runs in the reverse order: mailboxes, subscriptions,
// tables, coroutines.
multi_table_manager_t::multi_table_manager_t(
    const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
    watchable_map_t<server_id_t, server_config_versioned_t> *server_configs, server_connections_map_t *connections_map,
    backfill_throttler_t *backfill_throttler,
    watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
    watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory,
    table_persistence_interface_t *persistence_interface, const table_perfmons_t &table_perfmons)
    : multi_table_manager_t(false, server_id, mailbox_manager, server_configs, connections_map, backfill_throttler,
                            multi_table_manager_directory, table_manager_directory, persistence_interface,
                            table_perfmons) {}

// The null persistence interface makes the shared constructor skip loading, and the true flag
// makes `refusal` turn away every action that would have the proxy host a table. The proxy's card
// carries a default-constructed server id.
multi_table_manager_t::multi_table_manager_t(
    mailbox_manager_t *mailbox_manager,
    watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
    watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory)
    : multi_table_manager_t(true, server_id_t(), mailbox_manager, nullptr, nullptr, nullptr,
                            multi_table_manager_directory,
                            table_manager_directory, nullptr, table_perfmons_t()) {}

multi_table_manager_t::multi_table_manager_t(
    bool is_proxy_server, const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
    watchable_map_t<server_id_t, server_config_versioned_t> *server_configs, server_connections_map_t *connections_map,
    backfill_throttler_t *backfill_throttler,
    watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
    watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory,
    table_persistence_interface_t *persistence_interface, const table_perfmons_t &table_perfmons)
    : is_proxy_server_(is_proxy_server),
      server_id_(server_id),
      mailbox_manager_(mailbox_manager),
      server_configs_(server_configs),
      connections_map_(connections_map),
      backfill_throttler_(backfill_throttler),
      multi_table_manager_directory_(multi_table_manager_directory),
      table_manager_directory_(table_manager_directory),
      persistence_interface_(persistence_interface),
      table_perfmons_(table_perfmons) {
  if (persistence_interface_ != nullptr) {
    // Never pulsed, so the loading of the stored tables runs to its end or not at all as far as
    // this constructor is concerned.
    cond_t non_interruptor;
    persistence_interface_->read_all_table_states(
        [this](const uuid_u &table_id, const table_active_persistent_state_t &state,
               table_persistence_interface_t::raft_storage_t *raft_storage,
               table_persistence_interface_t::read_txn_t *txn) {
          guarantee(tables_.count(table_id) == 0, "A table was loaded twice.");
          // Entries are held by pointer, so a `table_t *` stays valid while other tables are added
          // to the map.
          table_t *table = tables_.emplace(table_id, std::make_unique<table_t>()).first->second.get();
          rwlock_acq_t lock(&table->access, access_t::write);
          // A table whose data file does not open stays without a status: neither hosted nor dropped here.
          start_hosting(table_id, table, state.epoch, state.raft_member_id, raft_storage,
                        raft_start_election_immediately_t::NO, txn);
        },
        [this](const uuid_u &table_id, const table_inactive_persistent_state_t &state,
               table_persistence_interface_t::read_txn_t *) {
          guarantee(tables_.count(table_id) == 0, "A table was loaded twice.");
          table_t *table = tables_.emplace(table_id, std::make_unique<table_t>()).first->second.get();
          rwlock_acq_t lock(&table->access, access_t::write);
          // Set by hand instead of through `set_inactive`, which would write the record just read
          // back to storage. The stored timestamp is kept, so actions that arrive later are
          // compared with what was known before the restart.
          table->status = table_t::status_t::INACTIVE;
          table->basic_configs_entry.emplace(&table_basic_configs_, table_id,
                                             std::make_pair(state.basic_config, state.timestamp));
        },
        &non_interruptor);
  }

  // The initial call queues each peer already in the directory for every table loaded above; later
  // calls do so for peers that join or whose card changes. A null card means the peer has left,
  // which leaves nobody to tell.
  multi_table_manager_directory_subs_ =
      std::make_unique<watchable_map_t<peer_id_t, multi_table_manager_bcard_t>::all_keys_subscription_t>(
          multi_table_manager_directory_,
          [this](const peer_id_t &peer_id, const multi_table_manager_bcard_t *bcard) {
            if (bcard == nullptr || peer_id == mailbox_manager_->get_connectivity_cluster()->get_me())
              return;
            for (auto &pair : tables_) schedule_sync(pair.first, pair.second.get(), peer_id);
          },
          initial_call_t::YES);
  // No initial call is needed, since the subscription above has already queued the peers present.
  // The card itself is ignored: its appearance, change and removal all lead to a sync, and
  // `run_sync` reads the newest card when it gets to the peer.
  table_manager_directory_subs_ =
      std::make_unique<watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t>::all_keys_subscription_t>(
          table_manager_directory_,
          [this](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *) {
            if (key.first == mailbox_manager_->get_connectivity_cluster()->get_me())
              return;
            // A table unknown here has no state to pass on, so a peer's card for it adds no entry.
            auto it = tables_.find(key.second);
            if (it != tables_.end())
              schedule_sync(key.second, it->second.get(), key.first);
          },
          initial_call_t::NO);
  // The mailbox type is taken from the member's declaration; dereferencing the pointer yields a
  // reference type, which has to be stripped before `make_unique` can use it. Both mailboxes come
  // last because a handler may run as soon as its mailbox exists.
  action_mailbox_ = std::make_unique<std::remove_reference_t<decltype(*action_mailbox_)>>(
      mailbox_manager_, [this](const signal_t *interruptor, const peer_id_t &sender, const uuid_u &table_id,
                               const multi_table_manager_timestamp_t &timestamp, const action_status_t &status,
                               const std::optional<table_basic_config_t> &basic_config,
                               const std::optional<raft_member_id_t> &raft_member_id,
                               const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_raft_state,
                               const std::optional<raft_start_election_immediately_t> &start_election_immediately,
                               const mailbox_addr_t<void()> &ack_addr) {
        on_action(interruptor, sender, table_id, timestamp, status, basic_config, raft_member_id, initial_raft_state,
                  start_election_immediately, ack_addr);
      });
  get_status_mailbox_ = std::make_unique<std::remove_reference_t<decltype(*get_status_mailbox_)>>(
      mailbox_manager_,
      [this](const signal_t *interruptor, const std::set<uuid_u> &table_ids, const table_status_request_t &request,
             const mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)> &reply_addr) {
        on_get_status(interruptor, table_ids, request, reply_addr);
      });
}

multi_table_manager_t::~multi_table_manager_t() {
  // Mailboxes and subscriptions go first, so that no new action, status request or directory
  // change reaches the tables while they are taken apart below.
  get_status_mailbox_.reset();
  action_mailbox_.reset();
  table_manager_directory_subs_.reset();
  multi_table_manager_directory_subs_.reset();
  for (auto &pair : tables_) {
    // Waits for whoever still holds the table. A sync coroutine that gets the lock after this loop
    // has passed sees SHUTTING_DOWN and returns without touching the emptied members.
    rwlock_acq_t lock(&pair.second->access, access_t::write);
    pair.second->status = table_t::status_t::SHUTTING_DOWN;
    // The table manager uses the stores and so goes before them. Unlike `stop_hosting`, this
    // leaves the persistence interface alone: the stored record stays, and the table is loaded
    // again at the next start.
    pair.second->active.reset();
    pair.second->multistore_ptr.reset();
    pair.second->basic_configs_entry.reset();
  }
  // Sync coroutines hold a drainer lock and use `this` and the table entries, so the members may
  // only be destroyed once those coroutines have ended. Draining also interrupts their wait for a
  // table's lock.
  drainer_.drain();
}

// Needs both mailboxes, which exist from the end of construction until the destructor begins.
multi_table_manager_bcard_t multi_table_manager_t::get_multi_table_manager_bcard() const {
  multi_table_manager_bcard_t bcard;
  bcard.action_mailbox = action_mailbox_->get_address();
  bcard.get_status_mailbox = get_status_mailbox_->get_address();
  bcard.server_id = server_id_;
  return bcard;
}

// Looks only at the action and at whether this is a proxy, never at the table's record, so
// `on_action` can call it before it creates an entry or takes a lock. The checks on optional
// fields are what lets `on_action` dereference them later without asking again.
const char *multi_table_manager_t::refusal(
    const multi_table_manager_timestamp_t &timestamp, action_status_t status,
    const std::optional<table_basic_config_t> &basic_config, const std::optional<raft_member_id_t> &raft_member_id,
    const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_raft_state,
    const std::optional<raft_start_election_immediately_t> &start_election_immediately) const {
  bool active = status == action_status_t::ACTIVE;
  bool deleted = status == action_status_t::DELETED;
  // Compares two truths, so both a missing and a surplus configuration are refused. For DELETED
  // with a configuration it reads true != false and refuses; for INACTIVE with one it reads true
  // != true and passes.
  if (basic_config.has_value() != (status == action_status_t::INACTIVE || status == action_status_t::MAYBE_ACTIVE))
    return "a basic configuration comes exactly with the statuses INACTIVE and MAYBE_ACTIVE";
  if (raft_member_id.has_value() != active || initial_raft_state.has_value() != active)
    return "a Raft member id and an initial Raft state come exactly with the status ACTIVE";
  // Checked in one direction only: an election flag that comes with another status is ignored, not
  // refused.
  if (active && !start_election_immediately.has_value())
    return "an action of status ACTIVE says whether to start an election";
  // Ties the deletion timestamp to the status both ways: a drop cannot carry an ordinary
  // timestamp, and no other status can carry the one that outranks the rest.
  if (timestamp.is_deletion() != deleted)
    return "the deletion timestamp comes exactly with the status DELETED";
  // Only a dropped table has the largest epoch timestamp: a live epoch with it would undo a drop.
  if (!deleted && timestamp.epoch.timestamp == std::numeric_limits<microtime_t>::max())
    return "It shouldn't be possible to undelete a table.";
  if (active && timestamp.epoch.is_unset())
    return "an action of status ACTIVE names an unset epoch";
  if (active && is_proxy_server_)
    return "proxy server shouldn't be hosting data";
  return nullptr;
}

// Applies one action to one table. A refused action ends before an entry exists and gets no
// acknowledgement; an outdated one changes nothing but is acknowledged; an applied one is
// acknowledged after the record has been saved. The sender therefore cannot tell an outdated
// action from an applied one by the acknowledgement.
void multi_table_manager_t::on_action(
    const signal_t *interruptor, const peer_id_t &sender, const uuid_u &table_id,
    const multi_table_manager_timestamp_t &timestamp, action_status_t status,
    const std::optional<table_basic_config_t> &basic_config, const std::optional<raft_member_id_t> &raft_member_id,
    const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_raft_state,
    const std::optional<raft_start_election_immediately_t> &start_election_immediately,
    const mailbox_addr_t<void()> &ack_addr) {
  guarantee(get_thread_id() == home_thread());
  if (const char *reason =
          refusal(timestamp, status, basic_config, raft_member_id, initial_raft_state, start_election_immediately)) {
    logWRN("Dropped an action for table %s from peer %s: %s.", uuid_to_str(table_id).c_str(),
           uuid_to_str(sender.get_uuid()).c_str(), reason);
    return;
  }

  // The entry is added before the lock is awaited. If that wait is interrupted, the entry stays
  // behind without a status, and the next action for the table finds it and treats the table as
  // new.
  auto it = tables_.find(table_id);
  if (it == tables_.end())
    it = tables_.emplace(table_id, std::make_unique<table_t>()).first;
  table_t *table = it->second.get();
  rwlock_acq_t lock(&table->access, access_t::write, interruptor);

  // An empty status means nothing is held to compare with, so the first action for a table goes
  // through whatever its timestamp.
  if (table->status.has_value()) {
    table_t::status_t current = *table->status;
    // These guarantees spell out what each status implies: stores and table manager exist together
    // and only for ACTIVE, and the basic configuration entry exists for all but DELETED. Code
    // below dereferences these members on the strength of that.
    guarantee(current != table_t::status_t::SHUTTING_DOWN);
    guarantee((current == table_t::status_t::ACTIVE) == (table->multistore_ptr != nullptr));
    guarantee((current == table_t::status_t::ACTIVE) == (table->active != nullptr));
    guarantee((current == table_t::status_t::DELETED) != table->basic_configs_entry.has_value());
    guarantee(current != table_t::status_t::ACTIVE || !is_proxy_server_);
    // The timestamp held lives in a different place for each status: DELETED has none stored and
    // uses the fixed deletion value, ACTIVE asks the table manager's side for epoch and committed
    // log index, and INACTIVE keeps it beside the basic configuration.
    multi_table_manager_timestamp_t current_timestamp =
        current == table_t::status_t::DELETED  ? multi_table_manager_timestamp_t::deletion()
        : current == table_t::status_t::ACTIVE ? table->active->get_timestamp()
                                               : table->basic_configs_entry->get_value().second;
    // Nothing supersedes a drop: the refusal above keeps out every timestamp that could.
    if (current == table_t::status_t::DELETED || !timestamp.supersedes(current_timestamp)) {
      // The one outdated action worth a warning: somebody wants a replica here, yet this server
      // holds a newer INACTIVE record from another epoch. With equal epochs the action is merely
      // late, and nothing is logged.
      if (current == table_t::status_t::INACTIVE && status == action_status_t::ACTIVE &&
          timestamp.epoch != current_timestamp.epoch) {
        logWRN(
            "Table %s (%s): Not adding a replica on this server because the active configuration conflicts with "
            "a more recent inactive configuration. If you see replicas get stuck in the `transitioning` state "
            "after reconfiguring this table, you can try recovering by running "
            "`.reconfigure({emergencyRepair: '_debug_recommit'})` on it. Please make sure that the cluster is idle "
            "when running this operation. Quillmoor does not guarantee consistency during the emergency repair.",
            uuid_to_str(table_id).c_str(), table->basic_configs_entry->get_value().first.name.c_str());
      }
      // Nothing is left to do for an outdated action, so the sender is told it has been dealt
      // with. The syncs in `do_sync` pass a nil address because they expect no answer.
      if (!ack_addr.is_nil())
        send_mailbox(mailbox_manager_, ack_addr);
      return;
    }
  }

  // Taken before the switch, whose cases change the status. An empty status compares unequal to
  // ACTIVE, so a new table counts as not hosted.
  const bool hosted = table->status == table_t::status_t::ACTIVE;
  bool resync = false;
  switch (status) {
    case action_status_t::ACTIVE: {
      table_active_persistent_state_t state;
      state.epoch = timestamp.epoch;
      state.raft_member_id = *raft_member_id;
      if (!hosted) {
        // The record is saved first because saving yields the Raft storage that the table manager
        // runs on. This is why a failure to open the data file has to be undone below.
        table_persistence_interface_t::raft_storage_t *storage =
            persistence_interface_->save_active_state(table_id, state, *initial_raft_state);
        if (!start_hosting(table_id, table, timestamp.epoch, *raft_member_id, storage, *start_election_immediately,
                           nullptr)) {
          // The records go back to what they said; the action stays unacknowledged.
          if (table->status == table_t::status_t::INACTIVE) {
            // The entry was not touched by the failed attempt, so it still holds the configuration
            // and timestamp that the stored record had. The other branch is a table with no
            // status, as DELETED has already returned above; it had no earlier record, so its new
            // one is erased.
            table_inactive_persistent_state_t inactive_state;
            inactive_state.basic_config = table->basic_configs_entry->get_value().first;
            inactive_state.timestamp = table->basic_configs_entry->get_value().second;
            persistence_interface_->save_inactive_state(table_id, inactive_state);
          } else {
            persistence_interface_->erase_table_state(table_id);
          }
          return;
        }
        logINF("Table %s: Added replica on this server.", uuid_to_str(table_id).c_str());
      } else if (table->active->get_epoch() != timestamp.epoch ||
                 table->active->get_raft_member_id() != *raft_member_id) {
        // The old table manager must be gone before its Raft records are overwritten. The stores
        // are kept and handed to the new one, so the table's data stays while its Raft membership
        // starts afresh. An action with the same epoch and member id gets past this branch and
        // restarts nothing.
        table->active.reset();
        table_persistence_interface_t::raft_storage_t *storage =
            persistence_interface_->save_active_state(table_id, state, *initial_raft_state);
        table->active = std::make_unique<active_table_t>(this, table, table_id, timestamp.epoch, *raft_member_id,
                                                         storage, *start_election_immediately,
                                                         table->multistore_ptr.get(), table_perfmons_(table_id).table);
        logINF("Table %s: Reset replica on this server.", uuid_to_str(table_id).c_str());
      }
      // Peers are told even if nothing was restarted. INACTIVE and MAYBE_ACTIVE leave this false,
      // so learning that a table is not hosted here sets off no further messages.
      resync = true;
      break;
    }
    case action_status_t::INACTIVE:
      if (hosted) {
        // Has to come before `set_inactive`, which changes only the status and the records and
        // would leave the stores and table manager in place.
        stop_hosting(table_id, table);
        logINF("Table %s: Removed replica on this server.", uuid_to_str(table_id).c_str());
      }
      set_inactive(table_id, table, *basic_config, timestamp);
      break;
    // Carries knowledge of a table without an order to stop hosting it. A server that hosts the
    // table takes no notice, since its own committed state keeps the entry up to date.
    case action_status_t::MAYBE_ACTIVE:
      if (!hosted)
        set_inactive(table_id, table, *basic_config, timestamp);
      break;
    case action_status_t::DELETED:
      if (hosted) {
        stop_hosting(table_id, table);
        logINF("Table %s: Deleted the table.", uuid_to_str(table_id).c_str());
      }
      // Dropping the entry takes the table out of the map of basic configurations. The table's own
      // record in `tables_` stays with status DELETED, which is what later turns away late
      // actions.
      table->basic_configs_entry.reset();
      table->status = table_t::status_t::DELETED;
      if (persistence_interface_ != nullptr)
        persistence_interface_->erase_table_state(table_id);
      resync = true;
      break;
  }
  if (!ack_addr.is_nil())
    send_mailbox(mailbox_manager_, ack_addr);
  // The table's lock is still held here. Queueing does not wait, and the coroutine it starts gets
  // the lock only after this handler has let go.
  if (resync)
    schedule_sync_to_all_peers(table_id, table);
}

// Makes memory and storage agree on an INACTIVE table. The caller holds the write lock and has
// stopped hosting the table; a proxy has no storage and skips the save.
void multi_table_manager_t::set_inactive(const uuid_u &table_id, table_t *table,
                                         const table_basic_config_t &basic_config,
                                         const multi_table_manager_timestamp_t &timestamp) {
  table->status = table_t::status_t::INACTIVE;
  basic_config_entry_t value(basic_config, timestamp);
  if (table->basic_configs_entry.has_value()) {
    // An existing entry is updated in place, as `emplace` on a filled optional would first destroy
    // the entry and so withdraw the table from the map for a moment.
    table->basic_configs_entry->set(value);
  } else {
    table->basic_configs_entry.emplace(&table_basic_configs_, table_id, value);
  }
  if (persistence_interface_ != nullptr) {
    table_inactive_persistent_state_t state;
    state.basic_config = basic_config;
    state.timestamp = timestamp;
    persistence_interface_->save_inactive_state(table_id, state);
  }
}

// A start-up transaction selects opening existing stores, null selects making new ones. The caller
// holds the write lock and has the Raft storage at hand already.
bool multi_table_manager_t::start_hosting(const uuid_u &table_id, table_t *table,
                                          const multi_table_manager_timestamp_t::epoch_t &epoch,
                                          const raft_member_id_t &raft_member_id,
                                          table_persistence_interface_t::raft_storage_t *storage,
                                          raft_start_election_immediately_t start_election,
                                          table_persistence_interface_t::read_txn_t *startup_txn) {
  const hosted_table_perfmons_t perfmons = table_perfmons_(table_id);
  cond_t non_interruptor;
  try {
    if (startup_txn != nullptr) {
      persistence_interface_->open_multistore(table_id, startup_txn, &table->multistore_ptr, &non_interruptor,
                                              perfmons.serializers);
    } else {
      persistence_interface_->make_multistore(table_id, &table->multistore_ptr, &non_interruptor,
                                              perfmons.serializers);
    }
  } catch (const table_file_exc_t &e) {
    // Only the failure to open the data file is caught. It comes before the status is set, so the
    // table keeps the status it had and the caller decides what becomes of the stored record.
    logERR("%s; the table is not served on this server.", e.what());
    return false;
  }
  table->status = table_t::status_t::ACTIVE;
  table->active = std::make_unique<active_table_t>(this, table, table_id, epoch, raft_member_id, storage,
                                                   start_election, table->multistore_ptr.get(), perfmons.table);
  return true;
}

void multi_table_manager_t::stop_hosting(const uuid_u &table_id, table_t *table) {
  // The table manager works on the stores, so it has to end before they are dropped. The status is
  // still ACTIVE on return; the caller must set the new one before it releases the lock.
  table->active.reset();
  persistence_interface_->drop_multistore(table_id, &table->multistore_ptr);
}

// Answers for the hosted tables among those asked for. The others are left out of the map, so
// asking for three tables of which one is hosted gives one response, and the reply is sent even
// when the map is empty.
void multi_table_manager_t::on_get_status(
    const signal_t *interruptor, const std::set<uuid_u> &table_ids, const table_status_request_t &request,
    const mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)> &reply_addr) {
  guarantee(get_thread_id() == home_thread());
  std::map<uuid_u, table_status_response_t> responses;
  for (const uuid_u &table_id : table_ids) {
    auto it = tables_.find(table_id);
    if (it == tables_.end())
      continue;
    // Held for one table at a time, so a slow answer for one does not block actions on the rest.
    // The wait can be interrupted, in which case no reply is sent.
    rwlock_acq_t lock(&it->second->access, access_t::read, interruptor);
    if (it->second->status == table_t::status_t::ACTIVE)
      it->second->active->get_table_manager()->get_status(request, interruptor, &responses[table_id]);
  }
  send_mailbox(mailbox_manager_, reply_addr, responses);
}

// Adds the peer to the table's set and starts a coroutine only if none is running. Repeated
// requests for the same peer collapse into one, and a running coroutine picks up new peers on its
// next round.
void multi_table_manager_t::schedule_sync(const uuid_u &table_id, table_t *table, const peer_id_t &peer_id) {
  table->to_sync_set.insert(peer_id);
  if (table->sync_coro_running)
    return;
  // A coroutine clears its running flag only once the set is empty, so with no coroutine running
  // the set can hold just the peer inserted above.
  guarantee(table->to_sync_set.size() == 1,
            "If there were other changes queued up, the sync coro should have already been running");
  table->sync_coro_running = true;
  auto_drainer_t::lock_t keepalive(&drainer_);
  coro_t::spawn_sometime([this, table_id, table, keepalive]() { run_sync(table_id, table, keepalive); });
}

void multi_table_manager_t::schedule_sync_to_all_peers(const uuid_u &table_id, table_t *table) {
  peer_id_t me = mailbox_manager_->get_connectivity_cluster()->get_me();
  multi_table_manager_directory_->read_all([&](const peer_id_t &peer_id, const multi_table_manager_bcard_t *) {
    if (peer_id != me)
      schedule_sync(table_id, table, peer_id);
  });
}

// Works in rounds: take the queued peers, lock the table, tell each peer, and look again for peers
// queued meanwhile. The table's state is read after the lock is won, so a peer hears the newest
// state, not the one that caused the queueing.
void multi_table_manager_t::run_sync(const uuid_u &table_id, table_t *table, auto_drainer_t::lock_t keepalive) {
  peer_id_t me = mailbox_manager_->get_connectivity_cluster()->get_me();
  try {
    while (!table->to_sync_set.empty()) {
      std::set<peer_id_t> batch;
      // Leaves the set empty, so peers queued while this coroutine waits for the lock gather there
      // for the next round.
      batch.swap(table->to_sync_set);
      rwlock_acq_t lock(&table->access, access_t::write, keepalive.get_drain_signal());
      if (table->status == table_t::status_t::SHUTTING_DOWN)
        return;
      for (const peer_id_t &peer_id : batch) {
        guarantee(peer_id != me);
        // Queued again while this batch waited for the lock: this pass covers it.
        table->to_sync_set.erase(peer_id);
        // The peer may have left since it was queued. It is queued again by the directory
        // subscription if it comes back.
        std::optional<multi_table_manager_bcard_t> peer_bcard = multi_table_manager_directory_->get_key(peer_id);
        if (!peer_bcard.has_value())
          continue;
        do_sync(table_id, *table, table_manager_directory_->get_key(std::make_pair(peer_id, table_id)), *peer_bcard);
      }
    }
    // Nothing waits between finding the set empty and this line, so no peer can slip in unnoticed.
    // The early return and the interruption leave the flag set, which keeps a new coroutine from
    // starting during shutdown.
    table->sync_coro_running = false;
  } catch (const interrupted_exc_t &) {
  }
}

// Chooses the message by this server's status. Whether it changes anything is settled by the
// receiver, which compares timestamps in its own `on_action`; sending the same state twice is
// therefore harmless.
void multi_table_manager_t::do_sync(const uuid_u &table_id, const table_t &table,
                                    const std::optional<table_manager_bcard_t> &table_bcard,
                                    const multi_table_manager_bcard_t &peer_bcard) {
  // A table whose first action was interrupted counts as neither hosted nor dropped: nothing to tell.
  if (!table.status.has_value())
    return;
  switch (*table.status) {
    case table_t::status_t::INACTIVE: {
      // A peer that hosts the table knows more of it than this server does.
      if (table_bcard.has_value())
        return;
      basic_config_entry_t entry = table.basic_configs_entry->get_value();
      // MAYBE_ACTIVE and not INACTIVE, because the peer may have begun to host the table before
      // its card arrived here, and INACTIVE could make it drop its stores.
      send_mailbox(mailbox_manager_, peer_bcard.action_mailbox, table_id, entry.second, action_status_t::MAYBE_ACTIVE,
                   std::make_optional(entry.first), std::optional<raft_member_id_t>(),
                   std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                   std::optional<raft_start_election_immediately_t>(), mailbox_addr_t<void()>());
      return;
    }
    case table_t::status_t::DELETED:
      send_mailbox(mailbox_manager_, peer_bcard.action_mailbox, table_id, multi_table_manager_timestamp_t::deletion(),
                   action_status_t::DELETED, std::optional<table_basic_config_t>(), std::optional<raft_member_id_t>(),
                   std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                   std::optional<raft_start_election_immediately_t>(), mailbox_addr_t<void()>());
      return;
    case table_t::status_t::ACTIVE:
      // A hosted table decides by the peer's card and its committed Raft state, so the choice of
      // message is left to the table itself.
      table.active->sync(table_bcard, peer_bcard);
      return;
    case table_t::status_t::SHUTTING_DOWN:
      // `run_sync` returns on this status while it holds the same lock, so it cannot get here.
      unreachable();
  }
}
