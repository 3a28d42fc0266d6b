// The key kinds of the metadata file rewritten in order, each with the readers of the file's version.

#include "persist/migrate/migrate_v2_1.hpp"

#include <map>
#include <optional>
#include <string>

#include "auth/metadata.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "persist/migrate/migrate_auth_v2_3.hpp"
#include "persist/raft_storage_interface.hpp"
#include "replication/version.hpp"
#include "servers/config.hpp"
#include "table_manager/table_metadata.hpp"

namespace {

// Every value under the prefix, read at version W, then written back in the current form under its own key.
template <class T, cluster_version_t W>
void migrate_generic_metadata_to_v2_3(metadata_file_t::write_txn_t *txn, const std::string &prefix,
                                      const signal_t *interruptor) {
  // A key equal to the prefix has an empty suffix, so this serves single keys such as "server_id"
  // as well as families: under "branch/", a key "branch/x" is collected as "x" and written back to
  // "branch/x".
  const metadata_file_t::key_t<T> prefix_key(prefix);
  // Values are gathered first so that no key is rewritten while the scan over the same prefix is
  // running. The whole kind is thus held in memory at once.
  std::map<std::string, T> values;
  txn->read_many_bin(
      prefix_key.key,
      [&](const std::string &suffix, read_stream_t *s) {
        T value;
        // A value that the reader of version W cannot take stops the process, so a bad record is
        // not silently left out of the rewrite.
        guarantee_deserialization(deserialize<W>(s, &value), "metadata_file_t::read_txn_t::read_many");
        values.emplace(suffix, std::move(value));
      },
      interruptor);
  for (const auto &[suffix, value] : values) {
    txn->write(prefix_key.suffix(suffix), value, interruptor);
  }
}

// The old authentication record, when the file keeps one.
template <cluster_version_t W>
std::optional<metadata_v1_16::auth_semilattice_metadata_t> read_old_auth(metadata_file_t::write_txn_t *txn,
                                                                         const signal_t *interruptor) {
  // Stays empty unless the read callback runs; emplace then makes the record that is filled in
  // place.
  std::optional<metadata_v1_16::auth_semilattice_metadata_t> old_auth;
  txn->read_bin(
      metadata_key_auth_semilattice().key,
      [&](read_stream_t *s) {
        guarantee_deserialization(deserialize<W>(s, &old_auth.emplace()), "metadata_file_t::read_txn_t::read");
      },
      interruptor);
  return old_auth;
}

// Each prefix is tied to its value type only by these template arguments. A wrong pair could
// compile and show up only when stored bytes are read, so a new kind of key needs its own line
// here with the matching type.
template <cluster_version_t W>
void migrate_all_kinds(metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
  migrate_generic_metadata_to_v2_3<cluster_semilattice_metadata_t, W>(txn, "cluster_semilattice", interruptor);
  migrate_generic_metadata_to_v2_3<heartbeat_semilattice_metadata_t, W>(txn, "heartbeat_semilattice", interruptor);
  migrate_generic_metadata_to_v2_3<server_id_t, W>(txn, "server_id", interruptor);
  migrate_generic_metadata_to_v2_3<server_config_versioned_t, W>(txn, "server_config", interruptor);
  migrate_generic_metadata_to_v2_3<table_active_persistent_state_t, W>(txn, "table.active/", interruptor);
  migrate_generic_metadata_to_v2_3<table_inactive_persistent_state_t, W>(txn, "table.inactive/", interruptor);
  migrate_generic_metadata_to_v2_3<table_raft_stored_header_t, W>(txn, "table.header/", interruptor);
  migrate_generic_metadata_to_v2_3<table_raft_stored_snapshot_t, W>(txn, "table.snapshot/", interruptor);
  migrate_generic_metadata_to_v2_3<raft_log_entry_t<table_raft_state_t>, W>(txn, "table.log/", interruptor);
  migrate_generic_metadata_to_v2_3<branch_birth_certificate_t, W>(txn, "branch/", interruptor);
  // The old key goes straight to the users record: its clear form is never written back.
  migrate_auth_metadata_to_v2_3(txn, read_old_auth<W>(txn, interruptor), interruptor);
}

}  // namespace

void migrate_cluster_metadata_to_v2_3(cluster_version_t from, metadata_file_t::write_txn_t *txn,
                                      const signal_t *interruptor) {
  // Turns the run-time version into the template argument that selects the readers. A version with
  // no case here ends the process instead of being read with the wrong layout.
  switch (from) {
    case cluster_version_t::v2_1:
      return migrate_all_kinds<cluster_version_t::v2_1>(txn, interruptor);
    case cluster_version_t::v2_2:
      return migrate_all_kinds<cluster_version_t::v2_2>(txn, interruptor);
    case cluster_version_t::v2_3:
      return migrate_all_kinds<cluster_version_t::v2_3>(txn, interruptor);
    default:
      unreachable("migrate_cluster_metadata_to_v2_3: unsupported cluster version");
  }
}
