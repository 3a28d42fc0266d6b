#pragma once
// How available a table is: its full status for display (readiness, Raft leader, what each server reports of its
// part of the table, the servers that cannot be reached, and the names of every server involved), and the waits
// until one table or several reach a readiness.

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/containers/range_map.hpp"
#include "btree/nodes/key_range.hpp"
#include "contract/contract_metadata.hpp"
#include "core/uuid.hpp"
#include "query/cluster_interface.hpp"
#include "query/namespace_interface_access.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"
#include "table_config/table_metadata.hpp"

class server_config_client_t;
class signal_t;
class table_meta_client_t;

// The table's query interface on the calling thread, from the cache of this server's administration interface.
typedef std::function<namespace_interface_access_t(const uuid_u &table_id, const signal_t *interruptor)>
    table_query_interfaces_t;

typedef range_map_t<key_range_t::right_bound_t, shard_replica_status_t> shard_status_map_t;

class computed_table_status_t {
 public:
  table_readiness_t readiness = table_readiness_t::UNAVAILABLE;
  // Set by a caller that could not read the table's configuration at all.
  bool none_reachable = false;
  table_config_and_shards_t config;
  // What each server reports of its replicas, key range by key range.
  std::map<server_id_t, shard_status_map_t> server_shards;
  std::optional<server_id_t> raft_leader;
  // Replicas that neither report nor are connected, and servers whose configuration is no longer known.
  std::set<server_id_t> disconnected;
  // Every server the status mentions.
  server_name_map_t server_names;
};

// The status of the table with the configuration `config`. A configured replica that did not report is listed
// over the whole key space as transitioning when its server is connected, else as disconnected. Throws
// no_such_table_exc_t when the table vanished, interrupted_exc_t.
void compute_table_status(const uuid_u &table_id, const table_config_and_shards_t &config,
                          const table_query_interfaces_t &table_query_interfaces,
                          table_meta_client_t *table_meta_client, const server_config_client_t *server_config_client,
                          const signal_t *interruptor, computed_table_status_t *status_out);

// Waits until the table has the readiness, retrying with a growing delay; true when it had it at once. Throws
// no_such_table_exc_t when the table does not exist or is dropped meanwhile, interrupted_exc_t.
bool wait_for_table_readiness(const uuid_u &table_id, table_readiness_t readiness,
                              const table_query_interfaces_t &table_query_interfaces,
                              table_meta_client_t *table_meta_client, const signal_t *interruptor);

// Waits until every table has the readiness at once (a table that lost it while another was awaited is waited for
// again); tables dropped meanwhile are left out. The number of tables that still exist. Throws interrupted_exc_t.
size_t wait_for_tables_readiness(const std::set<uuid_u> &tables, table_readiness_t readiness,
                                 const table_query_interfaces_t &table_query_interfaces,
                                 table_meta_client_t *table_meta_client, const signal_t *interruptor);
