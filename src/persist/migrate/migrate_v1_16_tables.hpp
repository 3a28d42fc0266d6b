#pragma once
// The tables of the 1.16 model into the per-table layout: for every live table its stores' metainfo is rewritten,
// the part of the old cluster-wide branch history that its stores reach becomes the table's "branch/" keys, and its
// record becomes Raft state: "table.active/" with the Raft header and snapshot where this server holds a replica,
// "table.inactive/" elsewhere. Everything but the stores goes through the opening's write transaction.

#include "persist/file.hpp"
#include "persist/migrate/legacy_table_storage.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "persist/migrate/metadata_v1_16_branch_history.hpp"
#include "replication/history.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "table_config/table_metadata.hpp"

// Every entry of the table map, all at once; a deleted table gets no keys and its file is not opened.
void migrate_all_tables(const legacy_storage_context_t &context, const server_id_t &self,
                        const metadata_v1_16::cluster_semilattice_metadata_t &metadata,
                        const metadata_v1_16::branch_history_t &old_history, metadata_file_t::write_txn_t *txn);

// The branches that the collected versions name and every branch their origins reach, breadth first, each written
// once under "branch/"; a named branch the old history lacks gets a certificate of its own (initial timestamp 0, its
// region from the zero version). A reached branch missing from the old history, or an origin range that is not
// coherent, is a broken invariant.
branch_history_t migrate_branch_history(const uuid_u &table_id, const collected_versions_t &collected,
                                        const metadata_v1_16::branch_history_t &old_history,
                                        metadata_file_t::write_txn_t *txn, const signal_t *interruptor);

// The table's configuration: its replicas less the servers deleted from the cluster (a shard left with none keeps
// its old primary, named "__deleted_server__", with a warning; a shard whose primary went gets its smallest
// remaining replica), shard 0's indexes, `custom` acks as `majority`, the durability and split points unchanged.
// Shards that do not match the split points, or split points out of order, are a broken invariant.
table_config_and_shards_t migrate_v1_16_table_config(const uuid_u &table_id,
                                                     const metadata_v1_16::namespace_semilattice_metadata_t &table,
                                                     const metadata_v1_16::servers_semilattice_metadata_t &servers,
                                                     const legacy_sindex_map_t &sindexes);

// The table's record: its initial Raft state from the configuration with the history in it and every contract
// marked as emergency-repaired; "table.inactive/" at log index 0 when this server is no member, else
// "table.active/" and the Raft header and snapshot of that state. Epochs take the largest old timestamp (0 when
// negative).
void migrate_table_raft_state(const server_id_t &self, const uuid_u &table_id,
                              const metadata_v1_16::namespace_semilattice_metadata_t &table,
                              const metadata_v1_16::servers_semilattice_metadata_t &servers,
                              const legacy_sindex_map_t &sindexes, const branch_history_t &history,
                              metadata_file_t::write_txn_t *txn, const signal_t *interruptor);
