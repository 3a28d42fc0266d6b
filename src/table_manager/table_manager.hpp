#pragma once
// The manager of one table on a server that hosts it: runs this server's member of the table's Raft group over
// mailboxes, publishes the table manager's card (its Raft card, its execution-card reader and, while it leads, its
// leader services), feeds the Raft member the cards of the other members of the same epoch, runs the contract
// executor over the table's stores with the execution cards and acknowledgements that travel between the servers,
// keeps the stores' secondary indexes in line with the configuration, and takes up the leader role (contract
// coordinator, server-name updater, acknowledgement reader and configuration-change mailbox) while its member
// leads and is ready for changes. Everything runs on the constructing thread.

#include <memory>
#include <optional>
#include <utility>

#include "contract/coordinator/coordinator.hpp"
#include "contract/executor/executor.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "perfmon/core.hpp"
#include "raft/minidir_read_manager.hpp"
#include "raft/minidir_write_manager.hpp"
#include "raft/raft_networked_member.hpp"
#include "replication/backfill_progress_tracker.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "servers/config.hpp"
#include "table_manager/directory_index.hpp"
#include "table_manager/server_name_cache_updater.hpp"
#include "table_manager/sindex_syncer.hpp"
#include "table_manager/table_metadata.hpp"
#include "table_manager/table_persistence_interface.hpp"

class table_manager_t {
 public:
  // Every server's card of every table it hosts, by (the server's peer, table id).
  typedef watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_manager_directory_t;

  // Everything borrowed outlives the manager; server_configs is every known server's configuration, as the server
  // configuration client keeps it. The storage holds this member's persistent Raft state; the multistore holds the
  // table's stores and branch history, and the table's statistics appear under "regions" in
  // parent_perfmon_collection. The member id must not be nil nor the epoch unset.
  table_manager_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                  watchable_map_t<server_id_t, server_config_versioned_t> *server_configs,
                  table_manager_directory_t *table_manager_directory, backfill_throttler_t *backfill_throttler,
                  server_connections_map_t *connections_map, const uuid_u &table_id,
                  const multi_table_manager_timestamp_t::epoch_t &epoch, const raft_member_id_t &raft_member_id,
                  raft_storage_interface_t<table_raft_state_t> *raft_storage,
                  raft_start_election_immediately_t start_election, multistore_ptr_t *multistore,
                  perfmon_collection_t *parent_perfmon_collection);
  ~table_manager_t();
  table_manager_t(const table_manager_t &) = delete;
  table_manager_t &operator=(const table_manager_t &) = delete;

  // What the manager of all tables publishes in the directory under this table's id.
  std::unique_ptr<watchable_t<table_manager_bcard_t>> get_table_manager_bcard() {
    return table_manager_bcard_.get_watchable();
  }
  raft_member_t<table_raft_state_t> *get_raft() { return raft_.get_raft(); }
  // How far each backfill into this server's replicas of the table has come.
  backfill_progress_tracker_t *get_backfill_progress_tracker() { return &backfill_progress_; }
  // The query cards of this server's executions of the table, which the manager of all tables publishes.
  watchable_map_t<uuid_u, table_query_bcard_t> *get_table_query_bcards() {
    return contract_executor_.get_local_query_bcards();
  }

  // Fills the configuration, the secondary indexes, the committed Raft state with its timestamp, this server's
  // acknowledgements, the status of its replicas and whether every replica is ready, each when asked for. Whether
  // every replica is ready is known only to a leader: a follower answers false; in mode FAST the answer never waits
  // (false while the leader role is being taken up or given up). May block; throws interrupted_exc_t, after which
  // the response is incomplete.
  void get_status(const table_status_request_t &request, const signal_t *interruptor,
                  table_status_response_t *response);

 private:
  class leader_t;

  typedef raft_business_card_t<table_raft_state_t> raft_bcard_t;
  typedef std::pair<server_id_t, branch_id_t> execution_card_key_t;
  typedef std::pair<server_id_t, contract_id_t> ack_key_t;
  typedef minidir_bcard_t<execution_card_key_t, contract_execution_bcard_t> execution_minidir_bcard_t;
  typedef minidir_bcard_t<ack_key_t, contract_ack_t> ack_minidir_bcard_t;

  void on_table_directory_change(const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *card);
  void on_readiness_change();
  // Makes the leader role exist exactly while the member is ready for changes; nothing once the drain signal of
  // the manager's drainer is pulsed.
  void update_leader(const signal_t *drain_signal);

  const uuid_u table_id_;
  const multi_table_manager_timestamp_t::epoch_t epoch_;
  const raft_member_id_t raft_member_id_;
  mailbox_manager_t *const mailbox_manager_;
  watchable_map_t<server_id_t, server_config_versioned_t> *const server_configs_;
  server_connections_map_t *const connections_map_;

  perfmon_collection_t perfmon_collection_;
  perfmon_membership_t perfmon_membership_;

  // The Raft cards of the members of this epoch that the directory shows.
  directory_index_t<std::pair<peer_id_t, uuid_u>, raft_member_id_t, raft_bcard_t> raft_directory_;
  // Every hosting server's execution-card reader, whatever its epoch, and every leader's acknowledgement reader.
  directory_index_t<std::pair<peer_id_t, uuid_u>, server_id_t, execution_minidir_bcard_t>
      execution_bcard_minidir_directory_;
  directory_index_t<std::pair<peer_id_t, uuid_u>, uuid_u, ack_minidir_bcard_t> contract_ack_minidir_directory_;
  raft_networked_member_t<table_raft_state_t> raft_;

  watchable_variable_t<table_manager_bcard_t> table_manager_bcard_;
  std::unique_ptr<watchable_t<raft_bcard_t>> raft_bcard_;
  watchable_subscription_t raft_bcard_copier_;

  std::unique_ptr<leader_t> leader_;
  // Held for writing while leader_ is made or destroyed.
  rwlock_t leader_lock_;

  // The cards of every server's primaries, which the executor reads.
  minidir_read_manager_t<execution_card_key_t, contract_execution_bcard_t> execution_bcard_read_manager_;
  backfill_progress_tracker_t backfill_progress_;
  std::unique_ptr<watchable_t<table_raft_state_t>> committed_raft_state_;
  contract_executor_t contract_executor_;
  minidir_write_manager_t<server_id_t, execution_card_key_t, contract_execution_bcard_t> execution_bcard_write_manager_;
  minidir_write_manager_t<uuid_u, ack_key_t, contract_ack_t> contract_ack_write_manager_;
  std::unique_ptr<watchable_t<table_config_t>> committed_table_config_;
  sindex_syncer_t sindex_manager_;

  // Holds the coroutines that take up and give up the leader role.
  auto_drainer_t drainer_;

  table_manager_directory_t::all_keys_subscription_t table_directory_subs_;
  std::unique_ptr<watchable_t<bool>> readiness_;
  watchable_subscription_t raft_readiness_subs_;
};

// The part of a table manager that exists while its Raft member leads and is ready for changes.
class table_manager_t::leader_t {
 public:
  typedef mailbox_addr_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> set_config_reply_t;

  // Publishes the leader card, with a fresh uuid, in the parent's card.
  explicit leader_t(table_manager_t *parent);
  // Withdraws the leader card before anything it names goes away.
  ~leader_t();
  leader_t(const leader_t &) = delete;
  leader_t &operator=(const leader_t &) = delete;

  contract_coordinator_t *get_coordinator() { return &contract_coordinator_; }

 private:
  void on_set_config(const signal_t *interruptor, const table_config_and_shards_change_t &change,
                     const set_config_reply_t &reply);

  table_manager_t *const parent_;
  minidir_read_manager_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> contract_ack_read_manager_;
  contract_coordinator_t contract_coordinator_;
  server_name_cache_updater_t server_name_cache_updater_;
  mailbox_t<void(table_config_and_shards_change_t, set_config_reply_t)> set_config_mailbox_;
};
