// The status calculation of a table and the readiness waits.

#include "admin/tables/table_readiness.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "io/network/tcp_listener.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

typedef table_status_request_t::all_replicas_ready_mode_t ready_mode_t;

// The retry delay of the waits.
constexpr uint64_t wait_min_backoff_ms = 100;
constexpr uint64_t wait_max_backoff_ms = 5000;
constexpr double wait_fail_factor = 1.5;
constexpr double wait_success_factor = 0.0;

}  // namespace

void compute_table_status(const uuid_u &table_id, const table_config_and_shards_t &config,
                          const table_query_interfaces_t &table_query_interfaces,
                          table_meta_client_t *table_meta_client, const server_config_client_t *server_config_client,
                          const signal_t *interruptor, computed_table_status_t *status_out) {
  status_out->none_reachable = false;
  status_out->config = config;

  table_meta_client->get_raft_leader(table_id, interruptor, &status_out->raft_leader);

  bool all_replicas_ready = false;
  try {
    table_meta_client->get_shard_status(table_id, ready_mode_t::FAST, interruptor, &status_out->server_shards,
                                        &all_replicas_ready);
  } catch (const failed_table_op_exc_t &) {
    all_replicas_ready = false;
    status_out->server_shards.clear();
  }

  watchable_map_t<server_id_t, peer_id_t> *peers = server_config_client->get_server_to_peer_map();
  for (const table_config_t::shard_t &shard : config.config.shards) {
    for (const server_id_t &server : shard.all_replicas) {
      if (status_out->server_shards.count(server) != 0 || status_out->disconnected.count(server) != 0)
        continue;
      if (peers->get_key(server).has_value()) {
        shard_replica_status_t transitioning;
        transitioning.transitioning = true;
        status_out->server_shards.emplace(server, shard_status_map_t(key_range_t::right_bound_t(store_key_t::min()),
                                                                     key_range_t::right_bound_t(), transitioning));
      } else {
        status_out->disconnected.insert(server);
      }
    }
  }

  status_out->server_names = config.server_names;
  std::vector<server_id_t> to_name;
  for (const auto &entry : status_out->server_shards) to_name.push_back(entry.first);
  if (status_out->raft_leader.has_value())
    to_name.push_back(*status_out->raft_leader);
  watchable_map_t<server_id_t, server_config_versioned_t> *configs = server_config_client->get_server_config_map();
  for (const server_id_t &server : to_name) {
    if (status_out->server_names.names.count(server) != 0)
      continue;
    configs->read_key(server, [&](const server_config_versioned_t *server_config) {
      if (server_config != nullptr) {
        status_out->server_names.names[server] = std::make_pair(server_config->version, server_config->config.name);
      } else {
        status_out->server_names.names[server] =
            std::make_pair(0, name_string_t::guarantee_valid("__disconnected_server__"));
        status_out->disconnected.insert(server);
        status_out->server_shards.erase(server);
      }
    });
  }

  if (all_replicas_ready) {
    status_out->readiness = table_readiness_t::ALL_REPLICAS_READY;
    return;
  }
  namespace_interface_access_t access = table_query_interfaces(table_id, interruptor);
  status_out->readiness = table_readiness_t::UNAVAILABLE;
  for (table_readiness_t level : {table_readiness_t::READY_FOR_WRITES, table_readiness_t::READY_FOR_READS,
                                  table_readiness_t::READY_FOR_OUTDATED_READS}) {
    if (access.get()->check_readiness(level, interruptor)) {
      status_out->readiness = level;
      break;
    }
  }
}

bool wait_for_table_readiness(const uuid_u &table_id, table_readiness_t readiness,
                              const table_query_interfaces_t &table_query_interfaces,
                              table_meta_client_t *table_meta_client, const signal_t *interruptor) {
  namespace_interface_access_t access = table_query_interfaces(table_id, interruptor);
  exponential_backoff_t backoff(wait_min_backoff_ms, wait_max_backoff_ms, wait_fail_factor, wait_success_factor);
  bool immediate = true;
  for (;;) {
    if (!table_meta_client->exists(table_id))
      throw no_such_table_exc_t();
    bool ok = access.get()->check_readiness(std::min(readiness, table_readiness_t::READY_FOR_WRITES), interruptor);
    if (ok && readiness == table_readiness_t::ALL_REPLICAS_READY) {
      try {
        table_meta_client->get_shard_status(table_id, ready_mode_t::INCLUDE_RAFT_TEST, interruptor, nullptr, &ok);
      } catch (const failed_table_op_exc_t &) {
        ok = false;
      }
    }
    if (ok)
      return immediate;
    immediate = false;
    backoff.failure(interruptor);
  }
}

size_t wait_for_tables_readiness(const std::set<uuid_u> &tables, table_readiness_t readiness,
                                 const table_query_interfaces_t &table_query_interfaces,
                                 table_meta_client_t *table_meta_client, const signal_t *interruptor) {
  std::set<uuid_u> remaining = tables;
  bool all_at_once;
  do {
    all_at_once = true;
    for (auto it = remaining.begin(); it != remaining.end();) {
      try {
        all_at_once =
            wait_for_table_readiness(*it, readiness, table_query_interfaces, table_meta_client, interruptor) &&
            all_at_once;
        ++it;
      } catch (const no_such_table_exc_t &) {
        it = remaining.erase(it);
      }
    }
  } while (!all_at_once);
  return remaining.size();
}
