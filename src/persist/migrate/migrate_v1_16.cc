// The 2.1 step of the conversion of metadata files of releases 1.14 to 2.0.

#include "persist/migrate/migrate_v1_16.hpp"

#include <string.h>

#include <limits>

#include "auth/metadata.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "contract/cpu_sharding.hpp"
#include "persist/migrate/legacy_blob.hpp"
#include "persist/migrate/legacy_table_storage.hpp"
#include "persist/migrate/metadata_v1_14.hpp"
#include "persist/migrate/metadata_v1_16_branch_history.hpp"
#include "persist/migrate/migrate_v1_14.hpp"
#include "persist/migrate/migrate_v1_16_tables.hpp"
#include "servers/config.hpp"

namespace {

// Where the heartbeat setting starts after a migration.
constexpr uint64_t MIGRATED_HEARTBEAT_TIMEOUT_MS = 10000;

metadata_v1_16::cluster_semilattice_metadata_t read_cluster_blob(cluster_version_t version, buf_parent_t parent,
                                                                 const char *ref, const server_id_t &self) {
  metadata_v1_16::cluster_semilattice_metadata_t metadata;
  if (version == cluster_version_t::v1_14 || version == cluster_version_t::v1_15) {
    metadata_v1_14::cluster_semilattice_metadata_t old_metadata;
    read_legacy_metadata_blob(parent, ref, LEGACY_SUPERBLOCK_CLUSTER_BLOB_MAXREFLEN, [&](read_stream_t *s) {
      return metadata_v1_14::deserialize_v1_14_cluster_metadata(s, version, &old_metadata);
    });
    return migrate_v1_14_to_v1_16(old_metadata, self);
  }
  read_legacy_metadata_blob(parent, ref, LEGACY_SUPERBLOCK_CLUSTER_BLOB_MAXREFLEN, [&](read_stream_t *s) {
    return metadata_v1_16::deserialize_v1_16_cluster_metadata(version, s, &metadata);
  });
  return metadata;
}

template <cluster_version_t W>
archive_result_t deserialize_branch_history(read_stream_t *s, metadata_v1_16::branch_history_t *out) {
  return deserialize<W>(s, out);
}

metadata_v1_16::branch_history_t read_branch_blob(cluster_version_t version, buf_parent_t parent, const char *ref) {
  metadata_v1_16::branch_history_t history;
  read_legacy_metadata_blob(parent, ref, LEGACY_SUPERBLOCK_BRANCH_BLOB_MAXREFLEN, [&](read_stream_t *s) {
    switch (version) {
      case cluster_version_t::v1_14:
        return deserialize_branch_history<cluster_version_t::v1_14>(s, &history);
      case cluster_version_t::v1_15:
        return deserialize_branch_history<cluster_version_t::v1_15>(s, &history);
      case cluster_version_t::v1_16:
        return deserialize_branch_history<cluster_version_t::v1_16>(s, &history);
      case cluster_version_t::v2_0:
        return deserialize_branch_history<cluster_version_t::v2_0>(s, &history);
      default:
        unreachable("a legacy branch history of an unknown version");
    }
  });
  return history;
}

size_t live_table_count(const metadata_v1_16::cluster_semilattice_metadata_t &metadata) {
  size_t count = 0;
  for (const auto &entry : metadata.namespaces.namespaces) count += entry.second.is_deleted() ? 0 : 1;
  return count;
}

}  // namespace

void migrate_cluster_metadata_to_v2_1(disk_io_service_t *io_backender, const base_path_t &base_path,
                                      buf_parent_t parent, const char *old_superblock,
                                      metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  const cluster_version_t version = cluster_metadata_version_from_magic(old_superblock);
  uuid_u self_uuid;
  memcpy(self_uuid.data(), old_superblock + LEGACY_SUPERBLOCK_SERVER_ID_OFFSET, uuid_u::static_size);
  const server_id_t self = server_id_t::from_uuid(self_uuid);
  const metadata_v1_16::cluster_semilattice_metadata_t metadata =
      read_cluster_blob(version, parent, old_superblock + LEGACY_SUPERBLOCK_CLUSTER_BLOB_OFFSET, self);

  // Every store of a pass is open at once; they share one bounded budget.
  const int64_t store_budget = legacy_store_cache_budget(live_table_count(metadata) * CPU_SHARD_COUNT);
  {
    dummy_cache_balancer_t scan_balancer(store_budget);
    scan_all_table_storage(legacy_storage_context_t{io_backender, base_path, &scan_balancer, interruptor},
                           metadata.namespaces);
  }
  const metadata_v1_16::branch_history_t history =
      read_branch_blob(version, parent, old_superblock + LEGACY_SUPERBLOCK_BRANCH_BLOB_OFFSET);

  write_default_heartbeat_metadata(txn, interruptor);
  migrate_own_server_config(self, metadata, txn, interruptor);
  migrate_database_metadata(metadata, txn, interruptor);
  dummy_cache_balancer_t table_balancer(store_budget);
  migrate_all_tables(legacy_storage_context_t{io_backender, base_path, &table_balancer, interruptor}, self, metadata,
                     history, txn);
}

void write_default_heartbeat_metadata(metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  heartbeat_semilattice_metadata_t heartbeat;
  heartbeat.heartbeat_timeout_ms = versioned_t<uint64_t>::make_with_manual_timestamp(
      std::numeric_limits<int64_t>::min(), generate_uuid(), MIGRATED_HEARTBEAT_TIMEOUT_MS);
  txn->write(metadata_key_heartbeat_semilattice(), heartbeat, interruptor);
}

void migrate_own_server_config(const server_id_t &self, const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                               metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  const auto self_it = metadata.servers.servers.find(self);
  guarantee(self_it != metadata.servers.servers.end(),
            "Migration of cluster metadata failed, could not find own server config.");
  if (self_it->second.is_deleted()) {
    report_user_error("Migration of cluster metadata failed because this server was already deleted from the cluster.");
    exit_after_user_error();
  }
  const metadata_v1_16::server_semilattice_metadata_t &record = self_it->second.get_ref();
  server_config_versioned_t config;
  config.config.name = record.name.get_ref();
  config.config.tags = record.tags.get_ref();
  config.config.cache_size_bytes = record.cache_size_bytes.get_ref();
  config.version = 1;
  txn->write(metadata_key_server_config(), config, interruptor);
  txn->write(metadata_key_server_id(), self, interruptor);
}

void migrate_database_metadata(const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                               metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  cluster_semilattice_metadata_t out;
  for (const auto &[id, database] : metadata.databases.databases) {
    out.databases.databases[id] =
        database.is_deleted()
            ? deletable_t<database_semilattice_metadata_t>()
            : deletable_t<database_semilattice_metadata_t>(database_semilattice_metadata_t{database.get_ref().name});
  }
  txn->write(metadata_key_cluster_semilattice(), out, interruptor);
}
