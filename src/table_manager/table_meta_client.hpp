#pragma once
// The one object through which the administration layer finds tables and reads and changes their cluster-wide
// metadata. Lookups by name or id are answered on the caller's thread from a per-thread copy of this server's map
// of known tables; reads ask the table managers of the servers that host a table for its status and merge their
// answers; changes hand a new Raft group to a table's replica servers (create), a deletion to every server (drop),
// or a configuration change to the table's Raft leader, and then wait until this server's map shows the effect.
// Every wait on a peer ends when the peer disconnects or the caller is interrupted.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/name_string.hpp"
#include "contract/contract_metadata.hpp"
#include "core/concurrency/cross_thread_watchable_map.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/uuid.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/threading.hpp"
#include "table_config/table_metadata.hpp"
#include "table_manager/table_meta_client_exc.hpp"
#include "table_manager/table_metadata.hpp"

class server_config_client_t;

class table_meta_client_t : public home_thread_mixin_t {
 public:
  typedef std::pair<table_basic_config_t, multi_table_manager_timestamp_t> table_basic_entry_t;
  typedef watchable_map_t<uuid_u, table_basic_entry_t> table_basic_configs_t;
  typedef watchable_map_t<peer_id_t, multi_table_manager_bcard_t> multi_table_manager_directory_t;
  typedef watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_manager_directory_t;

  // Built on the home thread of the server's manager of all tables, whose map of known tables is
  // `table_basic_configs`; `server_config_client` tells which servers are connected. Every argument must outlive
  // the client.
  table_meta_client_t(mailbox_manager_t *mailbox_manager, table_basic_configs_t *table_basic_configs,
                      multi_table_manager_directory_t *multi_table_manager_directory,
                      table_manager_directory_t *table_manager_directory, server_config_client_t *server_config_client);
  table_meta_client_t(const table_meta_client_t &) = delete;
  table_meta_client_t &operator=(const table_meta_client_t &) = delete;

  // Lookups: on any thread, from that thread's copy of the map; they never block.

  // The one table of that database and name; no_such_table_exc_t for none, ambiguous_table_exc_t for several.
  void find(const uuid_u &database, const name_string_t &name, uuid_u *table_id_out,
            std::string *primary_key_out = nullptr);
  bool exists(const uuid_u &table_id);
  bool exists(const uuid_u &database, const name_string_t &name);
  // no_such_table_exc_t for an unknown id.
  void get_basic_config(const uuid_u &table_id, table_basic_config_t *config_out);
  // Sets an entry for every known table; other entries stay.
  void list_names(std::map<uuid_u, table_basic_config_t> *names_out);

  // Reads: on any thread; each throws interrupted_exc_t when the interruptor fires, no_such_table_exc_t when no
  // server answered for a table this server does not know, failed_table_op_exc_t when it knows the table.

  void get_config(const uuid_u &table_id, const signal_t *interruptor, table_config_and_shards_t *config_out);
  // The configurations of every table some server answered for; the basic configuration of every other known
  // table goes into `disconnected_configs_out`, which is not cleared first. Never throws for unanswered tables.
  void list_configs(const signal_t *interruptor, std::map<uuid_u, table_config_and_shards_t> *configs_out,
                    std::map<uuid_u, table_basic_config_t> *disconnected_configs_out);
  // The whole response of every hosting server that answered.
  void get_status(const uuid_u &table_id, table_status_request_t::all_replicas_ready_mode_t mode,
                  const signal_t *interruptor, std::map<server_id_t, table_status_response_t> *statuses_out);
  // The server whose card advertises a leader (the last one in directory order); unchanged when none does.
  void get_raft_leader(const uuid_u &table_id, const signal_t *interruptor, std::optional<server_id_t> *leader_out);
  // With a shard map, every hosting server's shard status; without one, only the best server is asked. The bool
  // is true when any answering server reports all replicas ready.
  void get_shard_status(
      const uuid_u &table_id, table_status_request_t::all_replicas_ready_mode_t mode, const signal_t *interruptor,
      std::map<server_id_t, range_map_t<key_range_t::right_bound_t, shard_replica_status_t>> *shard_statuses_out,
      bool *all_replicas_ready_out);
  // Every index of the table's configuration, its status summed over the hosting servers; an index that some
  // answering server lacks (or holds with another definition) is not ready.
  void get_sindex_status(const uuid_u &table_id, const signal_t *interruptor,
                         std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out);

  // Changes: on any thread; each waits at most 10 seconds for its effect to show in this server's map (then
  // maybe_failed_table_op_exc_t) and returns once every thread's copy shows it.

  // Starts the table's Raft group on its replica servers. The id must be new to this server.
  void create(const uuid_u &table_id, const table_config_and_shards_t &config, const signal_t *interruptor);
  // Deletes the table on every connected server.
  void drop(const uuid_u &table_id, const signal_t *interruptor);
  // Applies the change through the table's Raft leader, trying up to 8 times while no leader answers;
  // config_change_exc_t when the leader refuses it.
  void set_config(const uuid_u &table_id, const table_config_and_shards_change_t &change,
                  const signal_t *interruptor);
  // Works out the repair of a table that lost servers for good from the Raft state of the table's best server, the
  // member servers that have no connected peer counted as dead: the repaired configuration, and whether some shard
  // needs a rollback or has no living replica. Outside a dry run the repaired state starts a new Raft group on the
  // table's living servers under an epoch later than the one in this server's map, unless the repair is refused
  // (nothing to repair, or an erase the mode does not allow; the flags say which), which changes nothing.
  // failed_table_op_exc_t when no server answers with a state or none of the table's servers lives;
  // no_such_table_exc_t when this server does not know the table.
  void emergency_repair(const uuid_u &table_id, emergency_repair_mode_t mode, bool dry_run,
                        const signal_t *interruptor, table_config_and_shards_t *new_config_out,
                        bool *rollback_found_out, bool *erase_found_out);

 private:
  enum class server_selector_t { EVERY_SERVER = 0, BEST_SERVER_ONLY = 1 };
  typedef std::function<void(const server_id_t &, const uuid_u &, const table_status_response_t &)>
      status_callback_t;

  watchable_map_t<uuid_u, table_basic_entry_t> *this_thread_map();

  // On the home thread: asks the chosen servers about the tables (every known table when absent), calls the
  // callback for every answer, and returns the ids no server answered for.
  void get_status_from_servers(const std::optional<std::set<uuid_u>> &tables, const table_status_request_t &request,
                               server_selector_t selector, const signal_t *interruptor,
                               const status_callback_t &callback, std::set<uuid_u> *unanswered_out);
  // One peer's share of a fan-out.
  void get_status_from_peer(const peer_id_t &peer, const std::set<uuid_u> &tables,
                            const table_status_request_t &request, const signal_t *interruptor,
                            const status_callback_t &callback, std::set<uuid_u> *tables_left);
  // A one-table read on the home thread that no server answered: no_such_table_exc_t or failed_table_op_exc_t.
  [[noreturn]] void throw_failure(const uuid_u &table_id);
  // A one-table fan-out that throws the failure when unanswered.
  void get_table_status(const uuid_u &table_id, const table_status_request_t &request, server_selector_t selector,
                        const signal_t *interruptor, const status_callback_t &callback);

  // On the home thread.
  void create_or_repair(const uuid_u &table_id, const table_raft_state_t &state,
                        const multi_table_manager_timestamp_t::epoch_t &epoch, const signal_t *interruptor);
  // Sends the action to every target at once and counts the acknowledgements.
  size_t send_actions(const std::map<server_id_t, multi_table_manager_bcard_t> &targets,
                      const std::function<void(const server_id_t &, const mailbox_addr_t<void()> &)> &send,
                      const signal_t *interruptor);
  // One attempt of set_config: the new timestamp of the change.
  multi_table_manager_timestamp_t set_config_attempt(const uuid_u &table_id,
                                                     const table_config_and_shards_change_t &change,
                                                     const signal_t *interruptor);
  void wait_until_change_visible(const uuid_u &table_id,
                                 const std::function<bool(const table_basic_entry_t *)> &predicate,
                                 const signal_t *interruptor);

  mailbox_manager_t *const mailbox_manager_;
  table_basic_configs_t *const table_basic_configs_;
  multi_table_manager_directory_t *const multi_table_manager_directory_;
  table_manager_directory_t *const table_manager_directory_;
  server_config_client_t *const server_config_client_;
  // One per thread of the pool, indexed by thread number.
  std::vector<std::unique_ptr<cross_thread_watchable_map_var_t<uuid_u, table_basic_entry_t>>> per_thread_configs_;
};
