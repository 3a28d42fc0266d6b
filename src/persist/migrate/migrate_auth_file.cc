// Reading the key of a legacy authentication file, handing it to the admin user and removing the file.

#include "persist/migrate/migrate_auth_file.hpp"

#include <errno.h>

#include <memory>
#include <optional>

#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "perfmon/core.hpp"
#include "persist/migrate/legacy_blob.hpp"
#include "persist/migrate/metadata_v1_14.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "persist/migrate/migrate_auth_v2_3.hpp"
#include "persist/migrate/migrate_v1_14.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"

namespace {

const char *const LEGACY_AUTH_FILE_NAME = "auth_metadata";
constexpr int64_t LEGACY_AUTH_CACHE_BUDGET = 1048576;
// Block 0: the magic, then the reference of the authentication blob.
constexpr int LEGACY_AUTH_BLOB_OFFSET = 4;
constexpr int LEGACY_AUTH_BLOB_MAXREFLEN = 1500;

// The authentication record of the file at path, read through a store and cache of its own.
metadata_v1_16::auth_semilattice_metadata_t read_legacy_auth_file(disk_io_service_t *io_backender,
                                                                  const std::string &path) {
  perfmon_collection_t perfmon;
  filepath_file_opener_t file_opener(path, io_backender);
  log_serializer_t serializer(log_serializer_dynamic_config_t(), &file_opener, &perfmon);
  if (!serializer.check_file_lock()) {
    throw file_in_use_exc_t();
  }
  dummy_cache_balancer_t balancer(LEGACY_AUTH_CACHE_BUDGET);
  cache_t cache(&serializer, &balancer, &perfmon);
  cache_connection_t connection(&cache);
  txn_t txn(&connection, read_access);
  buf_lock_t superblock(buf_parent_t(&txn), 0, access_t::read);
  buf_reader_t reader(&superblock);
  uint32_t size;
  const char *data = static_cast<const char *>(reader.get_data_read(&size));
  guarantee(size >= LEGACY_AUTH_BLOB_OFFSET + LEGACY_AUTH_BLOB_MAXREFLEN);
  const cluster_version_t version = auth_metadata_version_from_magic(data);
  const buf_parent_t parent(&superblock);
  const char *const ref = data + LEGACY_AUTH_BLOB_OFFSET;
  if (version == cluster_version_t::v1_14 || version == cluster_version_t::v1_15) {
    // A vector clock of the key, resolved into the 1.16 record.
    metadata_v1_14::auth_semilattice_metadata_t old_record;
    read_legacy_metadata_blob(parent, ref, LEGACY_AUTH_BLOB_MAXREFLEN, [&](read_stream_t *s) {
      return metadata_v1_14::deserialize_v1_14_auth_metadata(s, version, &old_record);
    });
    return migrate_auth_v1_14_to_v1_16(old_record.auth_key);
  }
  metadata_v1_16::auth_semilattice_metadata_t record;
  read_legacy_metadata_blob(parent, ref, LEGACY_AUTH_BLOB_MAXREFLEN, [&](read_stream_t *s) {
    return metadata_v1_16::deserialize_v1_16_auth_metadata(version, s, &record);
  });
  return record;
}

}  // namespace

void migrate_legacy_auth_file(disk_io_service_t *io_backender, const base_path_t &base_path,
                              metadata_file_t *metadata_file, const signal_t *interruptor) {
  const std::string path = base_path.path() + "/" + LEGACY_AUTH_FILE_NAME;
  path_kind_t kind;
  if (os_path_kind(path, &kind) == 0 && kind == path_kind_t::missing) {
    return;
  }
  {
    metadata_file_t::write_txn_t txn(metadata_file, interruptor);
    logNTC("Migrating auth metadata to v2.1");
    const metadata_v1_16::auth_semilattice_metadata_t record = read_legacy_auth_file(io_backender, path);
    logNTC("Migrating auth metadata to v2.3");
    // The key goes to the users record in memory; its clear form is never written to the metadata file.
    migrate_auth_metadata_to_v2_3(&txn, record, interruptor);
  }
  // The removal is made durable, so that a file which comes back after a crash cannot replace the users again (a
  // file system that cannot sync directories is let be).
  const int removed = os_remove_file(path);
  const int synced = removed == 0 ? sync_parent_directory(path) : removed;
  if (removed != 0 || (synced != 0 && synced != EINVAL)) {
    report_user_error(
        "Failed to remove legacy 'auth_metadata' configuration file at %s.  If this file remains, it could "
        "overwrite future changes to user and password configurations.  Please remove it and try again.",
        path.c_str());
    exit_after_user_error();
  }
}
