// The records a hosted table keeps in the metadata file beside its Raft log entries: the Raft header and snapshot,
// and the birth certificate stored for each branch of its history, in the current version; the first byte picks
// the record.

#include <stddef.h>
#include <stdint.h>

#include "contract/cpu_sharding.hpp"
#include "persist/raft_storage_interface.hpp"
#include "replication/version.hpp"
#include "support/fuzz_support.hpp"
#include "support/table_seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  table_raft_stored_header_t header;
  header.current_term = 7;
  header.voted_for = raft_member_id_t(generate_uuid());
  header.commit_index = 12;

  table_raft_stored_snapshot_t snapshot;
  snapshot.snapshot_state = fuzz::one_replica_table_state(server_id_t::generate_server_id());
  snapshot.snapshot_config.config.voting_members = {header.voted_for};
  snapshot.log_prev_index = 10;
  snapshot.log_prev_term = 6;

  branch_birth_certificate_t cert;
  cert.initial_timestamp = state_timestamp_t{9};
  cert.origin = region_map_t<version_t>(get_cpu_shard_region(2), version_t(generate_uuid(), state_timestamp_t{4}));

  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, header), fuzz::choice_seed(1, snapshot), fuzz::choice_seed(2, cert)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, table_raft_stored_header_t, table_raft_stored_snapshot_t,
                    branch_birth_certificate_t>(data, size);
  return 0;
}
