// The table's Raft state: the state of a new table and the application of committed changes.

#include "contract/contract_metadata.hpp"

#include "base/containers/overloaded.hpp"
#include "base/logger.hpp"
#include "contract/cpu_sharding.hpp"

table_raft_state_t::table_raft_state_t() : current_branches(region_t::universe(), nil_uuid()) {}

namespace {

// Erases the keys, then inserts the entries whose keys are not present.
template <class map_t, class keys_t>
void remove_then_add(map_t *map, const keys_t &removed, const map_t &added) {
  for (const auto &key : removed) map->erase(key);
  for (const auto &entry : added) map->insert(entry);
}

// Replaces the names of servers the map holds. A server it does not hold is skipped and logged: the change's
// producer read the same map, so only a faulty peer or a damaged log names one, and every member skips it alike.
void refresh_names(const char *which, const server_name_map_t &fresh, server_name_map_t *names) {
  for (const auto &entry : fresh.names) {
    const auto name_it = names->names.find(entry.first);
    if (name_it == names->names.end()) {
      logERR("Ignored a new name for server %s, which is not among the table's %s.", entry.first.print().c_str(),
             which);
      continue;
    }
    name_it->second = entry.second;
  }
}

}  // namespace

void table_raft_state_t::apply_change(const change_t &change) {
  std::visit(overloaded_t{
                 [this](const change_t::set_table_config_t &c) { config = c.new_config; },
                 [this](const change_t::new_contracts_t &c) {
                   remove_then_add(&contracts, c.removed_contracts, c.added_contracts);
                   remove_then_add(&branch_history.branches, c.removed_branches, c.added_branches.branches);
                   for (const auto &registration : c.branch_registrations) {
                     current_branches.update(registration.first, registration.second);
                   }
                   remove_then_add(&server_names.names, c.removed_server_names, c.added_server_names.names);
                 },
                 [this](const change_t::new_member_ids_t &c) {
                   remove_then_add(&member_ids, c.removed_members, c.added_members);
                 },
                 [this](const change_t::new_server_names_t &c) {
                   refresh_names("configuration's server names", c.config_names, &config.server_names);
                   refresh_names("server names", c.state_names, &server_names);
                 },
             },
             change.change);
}

table_raft_state_t make_initial_table_raft_state(const table_config_and_shards_t &config) {
  guarantee(config.config.shards.size() == config.shard_scheme.num_shards());
  table_raft_state_t state;
  state.config = config;
  for (size_t i = 0; i < config.shard_scheme.num_shards(); ++i) {
    const table_config_t::shard_t &shard = config.config.shards[i];
    contract_t contract;
    contract.replicas = shard.all_replicas;
    contract.voters = shard.voting_replicas();
    if (!shard.primary_replica.get_uuid().is_nil()) {
      contract.primary = contract_t::primary_t{shard.primary_replica, std::nullopt};
    }
    const region_t shard_region(config.shard_scheme.get_shard_range(i));
    for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
      const region_t region = region_intersection(shard_region, get_cpu_shard_region(n));
      state.contracts.emplace(generate_uuid(), std::make_pair(region, contract));
    }
    for (const server_id_t &server : shard.all_replicas) {
      if (state.member_ids.count(server) == 0) {
        state.member_ids.emplace(server, raft_member_id_t(generate_uuid()));
      }
    }
  }
  state.server_names = config.server_names;
  return state;
}
