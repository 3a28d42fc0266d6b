#pragma once
// A table's Raft state for the seeds of the fuzz targets over table records: one shard whose one replica is its
// primary.

#include "contract/contract_metadata.hpp"

namespace fuzz {

// The initial state of table "t" whose one shard lives on the server, named "s".
inline table_raft_state_t one_replica_table_state(const server_id_t &server) {
  table_config_and_shards_t config;
  config.config.basic.name = name_string_t::guarantee_valid("t");
  config.config.shards.resize(1);
  config.config.shards[0].all_replicas = {server};
  config.config.shards[0].primary_replica = server;
  config.server_names.names[server] = {1, name_string_t::guarantee_valid("s")};
  return make_initial_table_raft_state(config);
}

}  // namespace fuzz
