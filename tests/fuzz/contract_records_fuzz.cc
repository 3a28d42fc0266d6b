// The contract model as the metadata file and peers hold it: contracts, a table's Raft state and its changes, branch
// histories and maps of versions in each version that reads them, and acknowledgements and replica statuses in the
// current one. The first byte picks even (the versioned records) or odd (the current-version ones), the next ones
// the version and the record.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "contract/contract_metadata.hpp"
#include "contract/cpu_sharding.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  table_config_and_shards_t config;
  config.config.basic.name = name_string_t::guarantee_valid("t");
  config.config.shards.resize(2);
  config.shard_scheme.split_points = {store_key_t("m")};
  const server_id_t a = server_id_t::generate_server_id();
  config.config.shards[0].all_replicas = {a};
  config.config.shards[0].primary_replica = a;
  config.server_names.names[a] = {1, name_string_t::guarantee_valid("a")};
  const table_raft_state_t state = make_initial_table_raft_state(config);

  table_raft_state_t::change_t::new_contracts_t nc;
  nc.removed_contracts.insert(state.contracts.begin()->first);
  nc.added_contracts[generate_uuid()] = state.contracts.begin()->second;
  const branch_id_t branch = generate_uuid();
  branch_birth_certificate_t cert;
  cert.origin = region_map_t<version_t>(get_cpu_shard_region(3), version_t::zero());
  nc.added_branches.branches[branch] = cert;
  nc.branch_registrations[get_cpu_shard_region(3)] = branch;

  contract_ack_t ack(contract_ack_t::state_t::primary_ready);
  ack.version = region_map_t<version_t>(get_cpu_shard_region(3), version_t(branch, state_timestamp_t{4}));
  ack.branch = branch;
  ack.branch_history = nc.added_branches;

  // Even, then the current version (the third).
  const auto versioned = [](uint8_t choice, const auto &value) {
    return std::string("\x00\x02", 2) + fuzz::choice_seed(choice, value);
  };
  fuzz::plant_seeds(
      *argc, *argv,
      {versioned(0, state.contracts.begin()->second.second), versioned(1, state),
       versioned(2, table_raft_state_t::change_t(nc)), versioned(3, nc.added_branches), versioned(4, *ack.version),
       "\x01" + fuzz::choice_seed(0, ack), "\x01" + fuzz::choice_seed(1, shard_replica_status_t())});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_versioned_or_current<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      fuzz::types_t<contract_t, table_raft_state_t, table_raft_state_t::change_t, branch_history_t,
                    region_map_t<version_t>>(),
      fuzz::types_t<contract_ack_t, shard_replica_status_t>(), data, size);
  return 0;
}
