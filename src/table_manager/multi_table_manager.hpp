#pragma once
// The server's manager of all tables: its record of every table it has heard of (hosted here, known but not hosted,
// or dropped), the stores and table manager of each hosted table, the actions that change that record, the status
// requests it answers, and the synchronisation by which the managers of all servers tell one another of each
// table's newest state. Every table's record carries a timestamp;
// an action is applied only when its timestamp supersedes the one held, so all servers converge on the newest state
// whatever the order in which actions arrive, and a dropped table stays dropped.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/watchable_map_combiner.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/threading.hpp"
#include "table_manager/table_manager.hpp"
#include "table_manager/table_metadata.hpp"
#include "table_manager/table_persistence_interface.hpp"

class mailbox_manager_t;
class perfmon_collection_t;

class multi_table_manager_t : public home_thread_mixin_t {
 public:
  typedef multi_table_manager_bcard_t::status_t action_status_t;
  typedef std::pair<table_basic_config_t, multi_table_manager_timestamp_t> basic_config_entry_t;

  // The statistics collections of a hosted table: the table's own, under which its table manager counts, and the
  // one its block store counts into. Made on the first request for a table and kept while the server runs.
  class hosted_table_perfmons_t {
   public:
    perfmon_collection_t *table;
    perfmon_collection_t *serializers;
  };
  typedef std::function<hosted_table_perfmons_t(const uuid_u &table_id)> table_perfmons_t;

  // A full server: restores every stored table through `persistence_interface` before it takes messages; hosts the
  // tables it is told to, with the servers' configurations and connections that their table managers follow and
  // the throttler their backfills take turns at.
  multi_table_manager_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                        watchable_map_t<server_id_t, server_config_versioned_t> *server_configs,
                        server_connections_map_t *connections_map, backfill_throttler_t *backfill_throttler,
                        watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
                        watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory,
                        table_persistence_interface_t *persistence_interface, const table_perfmons_t &table_perfmons);
  // A proxy: hosts nothing and keeps what it hears in memory only.
  multi_table_manager_t(mailbox_manager_t *mailbox_manager,
                        watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
                        watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory);
  ~multi_table_manager_t();
  multi_table_manager_t(const multi_table_manager_t &) = delete;
  multi_table_manager_t &operator=(const multi_table_manager_t &) = delete;

  multi_table_manager_bcard_t get_multi_table_manager_bcard() const;
  // Every table that is not dropped, with its basic configuration and the timestamp of that knowledge.
  watchable_map_t<uuid_u, basic_config_entry_t> *get_table_basic_configs() { return &table_basic_configs_; }
  // The cards of the tables hosted here.
  watchable_map_t<uuid_u, table_manager_bcard_t> *get_table_manager_bcards() { return &table_manager_bcards_; }
  // The query cards of the executions of the tables hosted here, by (table id, the card's key in its table).
  watchable_map_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t> *get_table_query_bcards() {
    return &table_query_bcard_combiner_;
  }

  // On the home thread: calls `visitor(multistore, table manager)` with the table's stores and its table manager
  // while it is hosted here, else `visitor(nullptr, nullptr)`, holding the table's entry in the given access from
  // before the call until the visitor returns. The wait for that access is interruptible.
  template <class visitor_t>
  void visit_table(const uuid_u &table_id, const signal_t *interruptor, access_t access, visitor_t &&visitor);

 private:
  class active_table_t;

  class table_t {
   public:
    enum class status_t { ACTIVE = 0, INACTIVE = 1, DELETED = 2, SHUTTING_DOWN = 3 };

    // Peers still to be told of the table, and whether a sync coroutine is running for it.
    std::set<peer_id_t> to_sync_set;
    bool sync_coro_running = false;
    // Actions, syncs and loading take it for writing, status requests for reading.
    rwlock_t access;
    // Empty until the first action for a new table was applied.
    std::optional<status_t> status;
    // Exists exactly when the table is known and not dropped.
    std::optional<watchable_map_var_t<uuid_u, basic_config_entry_t>::entry_t> basic_configs_entry;
    // Both set exactly when the table is ACTIVE; the stores outlive the table manager that uses them.
    std::unique_ptr<multistore_ptr_t> multistore_ptr;
    std::unique_ptr<active_table_t> active;
  };

  multi_table_manager_t(bool is_proxy_server, const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                        watchable_map_t<server_id_t, server_config_versioned_t> *server_configs,
                        server_connections_map_t *connections_map, backfill_throttler_t *backfill_throttler,
                        watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory,
                        watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory,
                        table_persistence_interface_t *persistence_interface, const table_perfmons_t &table_perfmons);

  // Starts hosting the table here: its stores (made anew, or opened within the start-up transaction) and its table
  // manager over the Raft storage. False, with the table's status left as it was, when its data file does not open.
  bool start_hosting(const uuid_u &table_id, table_t *table, const multi_table_manager_timestamp_t::epoch_t &epoch,
                     const raft_member_id_t &raft_member_id, table_persistence_interface_t::raft_storage_t *storage,
                     raft_start_election_immediately_t start_election,
                     table_persistence_interface_t::read_txn_t *startup_txn);
  // Stops hosting the table: its table manager, then its stores and their data file.
  void stop_hosting(const uuid_u &table_id, table_t *table);

  void on_action(const signal_t *interruptor, const peer_id_t &sender, const uuid_u &table_id,
                 const multi_table_manager_timestamp_t &timestamp, action_status_t status,
                 const std::optional<table_basic_config_t> &basic_config,
                 const std::optional<raft_member_id_t> &raft_member_id,
                 const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_raft_state,
                 const std::optional<raft_start_election_immediately_t> &start_election_immediately,
                 const mailbox_addr_t<void()> &ack_addr);
  // Why this manager refuses the action whatever it holds for the table; null when it does not.
  const char *refusal(const multi_table_manager_timestamp_t &timestamp, action_status_t status,
                      const std::optional<table_basic_config_t> &basic_config,
                      const std::optional<raft_member_id_t> &raft_member_id,
                      const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_raft_state,
                      const std::optional<raft_start_election_immediately_t> &start_election_immediately) const;
  void set_inactive(const uuid_u &table_id, table_t *table, const table_basic_config_t &basic_config,
                    const multi_table_manager_timestamp_t &timestamp);

  void on_get_status(const signal_t *interruptor, const std::set<uuid_u> &table_ids,
                     const table_status_request_t &request,
                     const mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)> &reply_addr);

  // Queues a sync of the table to the peer; never waits.
  void schedule_sync(const uuid_u &table_id, table_t *table, const peer_id_t &peer_id);
  void schedule_sync_to_all_peers(const uuid_u &table_id, table_t *table);
  void run_sync(const uuid_u &table_id, table_t *table, auto_drainer_t::lock_t keepalive);
  // Sends the peer at most one action telling it the table's state here; the table's lock is held.
  void do_sync(const uuid_u &table_id, const table_t &table, const std::optional<table_manager_bcard_t> &table_bcard,
               const multi_table_manager_bcard_t &peer_bcard);

  bool is_proxy_server_;
  server_id_t server_id_;
  mailbox_manager_t *mailbox_manager_;
  // Null on a proxy.
  watchable_map_t<server_id_t, server_config_versioned_t> *server_configs_;
  server_connections_map_t *connections_map_;
  backfill_throttler_t *backfill_throttler_;
  watchable_map_t<peer_id_t, multi_table_manager_bcard_t> *multi_table_manager_directory_;
  watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *table_manager_directory_;
  // Null on a proxy.
  table_persistence_interface_t *persistence_interface_;
  table_perfmons_t table_perfmons_;

  watchable_map_var_t<uuid_u, basic_config_entry_t> table_basic_configs_;
  watchable_map_var_t<uuid_u, table_manager_bcard_t> table_manager_bcards_;
  watchable_map_combiner_t<uuid_u, uuid_u, table_query_bcard_t> table_query_bcard_combiner_;

  // Entries stay while the manager lives: a dropped table is kept to tell late peers of the drop.
  std::map<uuid_u, std::unique_ptr<table_t>> tables_;

  auto_drainer_t drainer_;

  // Made after everything else, torn down first.
  std::unique_ptr<watchable_map_t<peer_id_t, multi_table_manager_bcard_t>::all_keys_subscription_t>
      multi_table_manager_directory_subs_;
  std::unique_ptr<watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t>::all_keys_subscription_t>
      table_manager_directory_subs_;
  std::unique_ptr<
      mailbox_t<void(uuid_u, multi_table_manager_timestamp_t, action_status_t, std::optional<table_basic_config_t>,
                     std::optional<raft_member_id_t>, std::optional<raft_persistent_state_t<table_raft_state_t>>,
                     std::optional<raft_start_election_immediately_t>, mailbox_addr_t<void()>)>>
      action_mailbox_;
  std::unique_ptr<mailbox_t<void(std::set<uuid_u>, table_status_request_t,
                                 mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)>)>>
      get_status_mailbox_;
};

// A table hosted here: its table manager over the table's stores, the copier that keeps the manager's card in the
// map of hosted tables' cards, the source that shows its executions' query cards under the table's id, and the
// follower of the committed Raft state, which keeps the table's basic configuration entry and tells
// the peers whose part in the table changed.
class multi_table_manager_t::active_table_t {
 public:
  typedef raft_member_t<table_raft_state_t>::state_and_config_t state_and_config_t;

  active_table_t(multi_table_manager_t *parent, table_t *table, const uuid_u &table_id,
                 const multi_table_manager_timestamp_t::epoch_t &epoch, const raft_member_id_t &raft_member_id,
                 table_persistence_interface_t::raft_storage_t *raft_storage,
                 raft_start_election_immediately_t start_election, multistore_ptr_t *multistore,
                 perfmon_collection_t *perfmons);
  // Takes the table's card out of the map of hosted tables' cards.
  ~active_table_t();
  active_table_t(const active_table_t &) = delete;
  active_table_t &operator=(const active_table_t &) = delete;

  const multi_table_manager_timestamp_t::epoch_t &get_epoch() const { return epoch_; }
  const raft_member_id_t &get_raft_member_id() const { return raft_member_id_; }
  table_manager_t *get_table_manager() { return &table_manager_; }
  // The epoch and the committed log index.
  multi_table_manager_timestamp_t get_timestamp() const;

  // Sends the peer what it should do with the table, unless its card shows it does that already. Takes the Raft
  // member's change lock.
  void sync(const std::optional<table_manager_bcard_t> &peer_table_bcard, const multi_table_manager_bcard_t &peer);

 private:
  // Sets the table's basic configuration entry from the committed state; whether the configuration changed.
  bool update_basic_configs_entry();
  void on_commit();
  // Whether the peer's part in the table differs from what the committed state gives it.
  bool should_sync(const peer_id_t &peer_id, const server_id_t &peer_server_id) const;

  multi_table_manager_t *const parent_;
  table_t *const table_;
  const uuid_u table_id_;
  const multi_table_manager_timestamp_t::epoch_t epoch_;
  const raft_member_id_t raft_member_id_;
  table_persistence_interface_t::raft_storage_t *const raft_storage_;
  table_manager_t table_manager_;
  std::unique_ptr<watchable_t<table_manager_bcard_t>> bcard_;
  watchable_subscription_t bcard_copier_;
  watchable_map_combiner_t<uuid_u, uuid_u, table_query_bcard_t>::source_t query_bcard_source_;
  std::unique_ptr<watchable_t<state_and_config_t>> committed_state_;
  watchable_subscription_t commit_subs_;
};

template <class visitor_t>
void multi_table_manager_t::visit_table(const uuid_u &table_id, const signal_t *interruptor, access_t access,
                                        visitor_t &&visitor) {
  guarantee(get_thread_id() == home_thread());
  auto it = tables_.find(table_id);
  if (it == tables_.end()) {
    visitor(static_cast<multistore_ptr_t *>(nullptr), static_cast<table_manager_t *>(nullptr));
    return;
  }
  table_t *table = it->second.get();
  rwlock_acq_t lock(&table->access, access, interruptor);
  if (table->status == table_t::status_t::ACTIVE) {
    visitor(table->multistore_ptr.get(), table->active->get_table_manager());
  } else {
    visitor(static_cast<multistore_ptr_t *>(nullptr), static_cast<table_manager_t *>(nullptr));
  }
}
