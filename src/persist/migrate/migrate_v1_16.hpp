#pragma once
// The conversion of a metadata file of releases 1.14 to 2.0 into the key layout of release 2.1, inside the opening's
// write transaction: the cluster blob read at the file's version (1.14 and 1.15 records first brought to the 1.16
// model), every table's data file opened once, the branch history read, then the heartbeat, this server's
// configuration and id, the databases and every table's keys written. Nothing is committed here.

#include "base/base_path.hpp"
#include "buffer_cache/alt.hpp"
#include "persist/file.hpp"
#include "persist/migrate/metadata_v1_16.hpp"

class disk_io_service_t;
class signal_t;

// Block 0 of a legacy metadata file: the magic, this server's uuid and the references of the two blobs.
constexpr int LEGACY_SUPERBLOCK_SERVER_ID_OFFSET = 4;
constexpr int LEGACY_SUPERBLOCK_CLUSTER_BLOB_OFFSET = 20;
constexpr int LEGACY_SUPERBLOCK_CLUSTER_BLOB_MAXREFLEN = 1500;
constexpr int LEGACY_SUPERBLOCK_BRANCH_BLOB_OFFSET = 1520;
constexpr int LEGACY_SUPERBLOCK_BRANCH_BLOB_MAXREFLEN = 500;
constexpr int LEGACY_SUPERBLOCK_READ_SIZE = 2020;

// old_superblock is a copy of block 0 as it was (at least LEGACY_SUPERBLOCK_READ_SIZE bytes); the blobs are read
// below parent, the metadata file's transaction, and the keys written through txn.
void migrate_cluster_metadata_to_v2_1(disk_io_service_t *io_backender, const base_path_t &base_path,
                                      buf_parent_t parent, const char *old_superblock,
                                      metadata_file_t::write_txn_t *txn, const signal_t *interruptor);

// "heartbeat_semilattice": the time-out of 10 s, stamped with the smallest timestamp and a fresh tiebreaker.
void write_default_heartbeat_metadata(metadata_file_t::write_txn_t *txn, const signal_t *interruptor);

// "server_config" from this server's record (version counter 1) and "server_id". A missing record is a broken
// invariant; a deleted one stops the process with a user error.
void migrate_own_server_config(const server_id_t &self, const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                               metadata_file_t::write_txn_t *txn, const signal_t *interruptor);

// "cluster_semilattice": every database with its versioned name as it was, a deleted one kept deleted.
void migrate_database_metadata(const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                               metadata_file_t::write_txn_t *txn, const signal_t *interruptor);
