// The table pass of the conversion of 1.16 and 2.0 metadata: stores, branches and Raft state of every table.

#include "persist/migrate/migrate_v1_16_tables.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "base/logger.hpp"
#include "contract/contract_metadata.hpp"
#include "core/concurrency/pmap.hpp"
#include "persist/branch_history_manager.hpp"
#include "persist/raft_storage_interface.hpp"
#include "persist/table_interface.hpp"
#include "raft/raft_log.hpp"
#include "table_manager/table_metadata.hpp"

namespace {

// Turns each live table of the old cluster record into keys of its own. Tables are handled side by
// side, and each goes through the same chain: the storage pass yields the index map and the
// versions its stores hold, those versions decide which old branches are carried over, and the
// configuration, indexes and resulting history are combined into the Raft state. Later steps take
// the earlier results as arguments, so the order within a table is fixed. The keys of all tables
// go through the one write transaction passed in, which is left uncommitted here.
typedef metadata_v1_16::servers_semilattice_metadata_t servers_t;

// A server the map has no entry for counts as gone, just like one whose entry is marked deleted.
bool is_live_server(const servers_t &servers, const server_id_t &server) {
  const auto it = servers.servers.find(server);
  return it != servers.servers.end() && !it->second.is_deleted();
}

version_t current_version(const metadata_v1_16::version_t &v) {
  return version_t(v.branch, state_timestamp_t{v.timestamp});
}

// The largest of the stamps, and 0 in place of a negative one.
int64_t latest_timestamp(std::initializer_list<int64_t> timestamps) {
  // The list must not be empty, since std::max has no answer for that. For example {5, 9, 2} gives
  // 9 and {-7, -3} gives 0.
  return std::max<int64_t>(0, std::max(timestamps));
}

// migrate_table_storage fills sindexes and collected, so it has to finish before the other two
// steps read them. The history that comes back holds the branches just written as keys, and it is
// used again inside the Raft state.
void migrate_v1_16_table(const legacy_storage_context_t &context, const server_id_t &self,
                         const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                         const metadata_v1_16::branch_history_t &old_history, metadata_file_t::write_txn_t *txn,
                         const uuid_u &table_id,
                         const deletable_t<metadata_v1_16::namespace_semilattice_metadata_t> &entry) {
  if (entry.is_deleted())
    return;
  legacy_sindex_map_t sindexes;
  collected_versions_t collected;
  migrate_table_storage(context, table_id, &sindexes, &collected);
  const branch_history_t history = migrate_branch_history(table_id, collected, old_history, txn, context.interruptor);
  migrate_table_raft_state(self, table_id, entry.get_ref(), metadata.servers, sindexes, history, txn,
                           context.interruptor);
}

}  // namespace

void migrate_all_tables(const legacy_storage_context_t &context, const server_id_t &self,
                        const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                        const metadata_v1_16::branch_history_t &old_history, metadata_file_t::write_txn_t *txn) {
  std::vector<const std::pair<const uuid_u, deletable_t<metadata_v1_16::namespace_semilattice_metadata_t>> *> entries;
  for (const auto &entry : metadata.namespaces.namespaces) entries.push_back(&entry);
  pmap(static_cast<int64_t>(entries.size()), [&](int64_t i) {
    migrate_v1_16_table(context, self, metadata, old_history, txn, entries[i]->first, entries[i]->second);
  });
}

branch_history_t migrate_branch_history(const uuid_u &table_id, const collected_versions_t &collected,
                                        const metadata_v1_16::branch_history_t &branch_history,
                                        metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  branch_history_t result;
  // Starting with the nil id keeps the walk from queueing it, so an origin on the nil branch ends
  // the chain instead of failing the lookup in the old history.
  std::set<branch_id_t> seen = {nil_uuid()};
  std::deque<branch_id_t> queue;
  const auto add = [&](const branch_id_t &id, const branch_birth_certificate_t &certificate) {
    // Each branch is written once, with the first certificate made for it.
    if (result.branches.emplace(id, certificate).second) {
      txn->write(metadata_key_branch(table_id, id), certificate, interruptor);
    }
  };
  for (const auto &[region, version] : collected) {
    if (branch_history.branches.count(version.branch) == 0) {
      branch_birth_certificate_t certificate;
      certificate.initial_timestamp = state_timestamp_t::zero();
      certificate.origin = region_map_t<version_t>(region, version_t::zero());
      add(version.branch, certificate);
    } else if (seen.insert(version.branch).second) {
      queue.push_back(version.branch);
    }
  }
  while (!queue.empty()) {
    const branch_id_t id = queue.front();
    queue.pop_front();
    // A certificate made up above does not help here: if an origin names a branch that the old
    // history lacks, the guarantee stops the migration.
    const auto branch_it = branch_history.branches.find(id);
    guarantee(branch_it != branch_history.branches.end());
    const metadata_v1_16::branch_birth_certificate_t &old = branch_it->second;
    // The visit below replaces the zero versions only where the origin has a value, so a gap in
    // the origin would leave part of the region at zero.
    guarantee(region_is_superset(old.origin.get_domain(), old.region),
              "a legacy branch's origin does not cover its region");
    branch_birth_certificate_t certificate;
    certificate.initial_timestamp = state_timestamp_t{old.initial_timestamp};
    certificate.origin = region_map_t<version_t>(old.region, version_t::zero());
    old.origin.visit(old.region, [&](const region_t &r, const metadata_v1_16::version_range_t &v) {
      guarantee(v.is_coherent());
      // Ancestors are found this way: if C's origin lies on B and B's on A, a collected version on
      // C brings in C, B and A. A shared ancestor is queued by whichever child comes first.
      if (seen.insert(v.earliest.branch).second)
        queue.push_back(v.earliest.branch);
      certificate.origin.update(r, current_version(v.earliest));
    });
    add(id, certificate);
  }
  return result;
}

table_config_and_shards_t migrate_v1_16_table_config(const uuid_u &table_id,
                                                     const metadata_v1_16::namespace_semilattice_metadata_t &table,
                                                     const servers_t &servers, const legacy_sindex_map_t &sindexes) {
  const metadata_v1_16::table_replication_info_t &old = table.replication_info.get_ref();
  guarantee(old.config.shards.size() == old.shard_scheme.num_shards(),
            "a legacy table has %zu shards for %zu split points", old.config.shards.size(),
            old.shard_scheme.split_points.size());
  // Looks for the first neighbours that do not strictly rise, so equal points fail too: b, d, d
  // stops at the pair d, d. No points or a single one pass.
  guarantee(std::adjacent_find(old.shard_scheme.split_points.begin(), old.shard_scheme.split_points.end(),
                               [](const store_key_t &a, const store_key_t &b) { return !(a < b); }) ==
                old.shard_scheme.split_points.end(),
            "a legacy table's split points are not in ascending order");
  table_config_and_shards_t out;
  out.config.basic.name = table.name.get_ref();
  out.config.basic.database = table.database.get_ref();
  out.config.basic.primary_key = table.primary_key.get_ref();
  for (size_t i = 0; i < old.config.shards.size(); ++i) {
    const metadata_v1_16::table_config_t::shard_t &old_shard = old.config.shards[i];
    table_config_t::shard_t shard;
    for (const server_id_t &server : old_shard.replicas) {
      if (is_live_server(servers, server))
        shard.all_replicas.insert(server);
    }
    shard.primary_replica = old_shard.primary_replica;
    // With replicas A, B and C and the primary A deleted, the set is already {B, C} and B becomes
    // primary. If all three are gone, A is put back so that the shard still has a replica and a
    // primary.
    if (!is_live_server(servers, shard.primary_replica)) {
      if (shard.all_replicas.empty()) {
        logWRN("Table %s has no replicas for the region %s\n", uuid_to_str(table_id).c_str(),
               old.shard_scheme.get_shard_range(i).print_to_string().c_str());
        shard.all_replicas.insert(shard.primary_replica);
      } else {
        shard.primary_replica = *shard.all_replicas.begin();
      }
    }
    // Shards keep their position, because shard i belongs to the i-th range of the split points
    // copied below.
    out.config.shards.push_back(std::move(shard));
  }
  for (const auto &[name, index] : sindexes) out.config.sindexes.emplace(name, index.first);
  out.config.write_acks = old.config.write_ack_config.mode == metadata_v1_16::write_ack_config_t::mode_t::single
                              ? write_acks_t::SINGLE
                              : write_acks_t::MAJORITY;
  out.config.durability = old.config.durability;
  out.shard_scheme.split_points = old.shard_scheme.split_points;
  for (const table_config_t::shard_t &shard : out.config.shards) {
    for (const server_id_t &server : shard.all_replicas) {
      const auto it = servers.servers.find(server);
      // The iterator may be the end, so it is dereferenced only after the liveness check. The
      // placeholder name can apply only to an old primary that was put back above, as the other
      // replicas passed that check.
      const name_string_t name = is_live_server(servers, server) ? it->second.get_ref().name.get_ref()
                                                                 : name_string_t::guarantee_valid("__deleted_server__");
      out.server_names.names.emplace(server, std::make_pair(uint64_t{1}, name));
    }
  }
  return out;
}

void migrate_table_raft_state(const server_id_t &self, const uuid_u &table_id,
                              const metadata_v1_16::namespace_semilattice_metadata_t &table, const servers_t &servers,
                              const legacy_sindex_map_t &sindexes, const branch_history_t &history,
                              metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  const table_config_and_shards_t config = migrate_v1_16_table_config(table_id, table, servers, sindexes);
  table_raft_state_t state = make_initial_table_raft_state(config);
  // The history and the contract marks must be in place before the persistent state is built from
  // `state` at the end.
  state.branch_history = history;
  for (auto &[id, contract] : state.contracts) contract.second.emergency_repaired = true;
  const auto self_it = state.member_ids.find(self);
  if (self_it == state.member_ids.end()) {
    table_inactive_persistent_state_t inactive;
    inactive.basic_config = config.config.basic;
    // The replication stamp is left out, as only the basic configuration is stored here. With name
    // 10, database 12, primary key 10 and replication 20, this takes 12 where a server holding a
    // replica takes 20.
    inactive.timestamp.epoch = multi_table_manager_timestamp_t::epoch_t::make_for_migration(latest_timestamp(
        {table.name.get_timestamp(), table.database.get_timestamp(), table.primary_key.get_timestamp()}));
    inactive.timestamp.log_index = 0;
    txn->write(metadata_key_table_inactive(table_id), inactive, interruptor);
    return;
  }
  raft_config_t raft_config;
  for (const auto &[server, member] : state.member_ids) raft_config.voting_members.insert(member);
  table_active_persistent_state_t active;
  active.epoch = multi_table_manager_timestamp_t::epoch_t::make_for_migration(
      latest_timestamp({table.name.get_timestamp(), table.database.get_timestamp(), table.primary_key.get_timestamp(),
                        table.replication_info.get_timestamp()}));
  active.raft_member_id = self_it->second;
  txn->write(metadata_key_table_active(table_id), active, interruptor);
  // Constructing this object is what stores the Raft header and snapshot through txn; it is not
  // used afterwards.
  const table_raft_storage_interface_t storage(nullptr, txn, table_id,
                                               make_initial_raft_persistent_state(state, raft_config));
}
