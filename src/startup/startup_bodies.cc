// The start-up bodies: they create or open the metadata file of the data directory, apply the start-up options to
// the stored metadata and hand over to the serving sequence.

#include "startup/startup_bodies.hpp"

#include <limits>
#include <memory>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/version.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/os_signal_cond.hpp"
#include "core/uuid.hpp"
#include "perfmon/core.hpp"
#include "persist/file.hpp"
#include "persist/migrate/migrate_auth_file.hpp"
#include "runtime/os_version.hpp"
#include "runtime/thread_pool.hpp"
#include "startup/serve.hpp"
#include "startup/startup_metadata.hpp"

namespace {

// The metadata file's counters, as "metadata" in the global collection.
class metadata_perfmon_t {
 public:
  metadata_perfmon_t() : membership_(get_global_perfmon_collection(), &collection_, "metadata") {}
  perfmon_collection_t *get() { return &collection_; }

 private:
  // Declared before membership_, which holds its address: it is built first and destroyed last, so
  // the global collection never refers to a collection that is gone.
  perfmon_collection_t collection_;
  perfmon_membership_t membership_;
};

server_config_versioned_t make_server_config(const name_string_t &server_name,
                                             const std::set<name_string_t> &server_tags,
                                             const std::optional<uint64_t> &cache_size) {
  server_config_versioned_t server_config;
  server_config.config.name = server_name;
  server_config.config.tags = server_tags;
  server_config.config.cache_size_bytes = cache_size;
  // Versions count up from 1: the first later change of the cache size through
  // apply_cache_size_setting makes it 2.
  server_config.version = 1;
  return server_config;
}

// The database "test" of a new directory of the default run.
void add_default_database(cluster_semilattice_metadata_t *cluster_metadata) {
  database_semilattice_metadata_t database;
  // The smallest possible time makes this name lose to a later rename, whatever clock the renaming
  // server has.
  database.name = versioned_t<name_string_t>::make_with_manual_timestamp(
      std::numeric_limits<int64_t>::min(), nil_uuid(), name_string_t::guarantee_valid("test"));
  cluster_metadata->databases.databases.emplace(generate_uuid(),
                                                deletable_t<database_semilattice_metadata_t>(std::move(database)));
}

void log_directory_in_use(const base_path_t &directory) {
  logNTC("Directory '%s' is in use by another quillmoor process.\n", directory.path().c_str());
}

void warn_about_empty_admin_password() {
  logWRN(
      "The admin user has an empty password, so anyone can connect as admin. Start the server with "
      "--initial-password to set one.");
}

// The --cache-size and --initial-password changes of an existing metadata file, each in a transaction of its own.
void apply_startup_options(metadata_file_t *metadata_file, const cache_size_setting_t &cache_size,
                           const std::string &initial_password, const signal_t *interruptor) {
  // Two levels of optional: an empty outer one means that the option was not given and the stored
  // size stays; an outer one holding an empty inner one was given and asks for automatic sizing.
  if (cache_size) {
    metadata_file_t::write_txn_t txn(metadata_file, interruptor);
    server_config_versioned_t server_config = txn.read(metadata_key_server_config(), interruptor);
    // Giving the same size at each start writes nothing, so the version rises only on a real
    // change.
    if (apply_cache_size_setting(&server_config, *cache_size))
      txn.write(metadata_key_server_config(), server_config, interruptor);
  }
  if (!initial_password.empty()) {
    metadata_file_t::write_txn_t txn(metadata_file, interruptor);
    auth_semilattice_metadata_t auth_metadata = txn.read(metadata_key_auth_semilattice(), interruptor);
    // The option only fills in a missing or empty password. Leaving it on the command line
    // therefore does not undo a password that was set later.
    if (apply_initial_password(&auth_metadata, initial_password)) {
      txn.write(metadata_key_auth_semilattice(), auth_metadata, interruptor);
    } else {
      logNTC("Ignoring --initial-password option because the admin password is already configured.");
    }
  }
}

// Looks at the stored record and not at the option, because a directory may have had its password
// set in an earlier run.
bool stored_admin_password_is_empty(metadata_file_t *metadata_file, const signal_t *interruptor) {
  metadata_file_t::read_txn_t txn(metadata_file, interruptor);
  return admin_password_is_empty(txn.read(metadata_key_auth_semilattice(), interruptor));
}

}  // namespace

std::string describe_os_version() {
  int major, minor, patch;
  std::string name;
  os_kernel_version(&major, &minor, &patch, &name);
  // Numbers 6, 1 and 0 with an empty name give "6.1.0 (Unknown)".
  return strprintf("%d.%d.%d (%s)", major, minor, patch, name.empty() ? "Unknown" : name.c_str());
}

void run_create(const base_path_t &directory, const name_string_t &server_name,
                const std::set<name_string_t> &server_tags, const std::string &initial_password,
                const std::optional<uint64_t> &configured_cache_size, file_direct_io_mode_t direct_io_mode,
                int io_threads, bool *result_out) {
  const server_id_t server_id = server_id_t::generate_server_id();
  // Left empty: a directory made by run_create has no "test" database, unlike one that
  // run_porcelain makes without join targets.
  const cluster_semilattice_metadata_t cluster_metadata;
  const server_config_versioned_t server_config = make_server_config(server_name, server_tags, configured_cache_size);

  disk_io_service_t io_service(direct_io_mode, io_threads);
  metadata_perfmon_t metadata_perfmon;
  // Never pulsed, so nothing here interrupts the writing of the first records.
  cond_t non_interruptor;
  try {
    // The file object lives only inside the try block, so it is gone before the counters and the
    // I/O service that it was given.
    metadata_file_t metadata_file(
        &io_service, directory, metadata_perfmon.get(),
        [&](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
          write_initial_metadata(txn, server_id, server_config, cluster_metadata, initial_password, interruptor);
        },
        &non_interruptor);
    logINF("Created directory '%s' and a metadata file inside it.\n", directory.path().c_str());
    *result_out = true;
  } catch (const file_in_use_exc_t &) {
    log_directory_in_use(directory);
    *result_out = false;
  }
}

void run_serve(const base_path_t &directory, serve_info_t *serve_info, const std::string &initial_password,
               file_direct_io_mode_t direct_io_mode, int io_threads, const cache_size_setting_t &cache_size,
               const std::optional<server_id_t> &server_id,
               const std::optional<server_config_versioned_t> &server_config,
               const std::optional<cluster_semilattice_metadata_t> &cluster_metadata, directory_lock_t *lock,
               bool *result_out) {
  logNTC("Running %s...\n", QUILLMOOR_VERSION_BANNER);
  logNTC("Running on %s", describe_os_version().c_str());
  // Set up before any data is loaded, so that a stop request during loading is not lost but is
  // seen once serve gets the condition.
  os_signal_cond_t stop_cond;
  logNTC("Loading data from directory %s\n", directory.path().c_str());

  disk_io_service_t io_service(direct_io_mode, io_threads);
  metadata_perfmon_t metadata_perfmon;
  // Never pulsed: creating, migrating and changing the metadata run to their end. A stop request
  // goes to stop_cond, which only serve is given.
  cond_t non_interruptor;
  try {
    // A pointer because the two branches construct the file differently. It is declared inside the
    // try block, so the file closes before io_service and metadata_perfmon are destroyed, also
    // when an exception leaves the block.
    std::unique_ptr<metadata_file_t> metadata_file;
    // Both values present mean a new directory. The server configuration must then be there too,
    // and the cache size must already be part of it, since this branch does not call
    // apply_startup_options.
    if (server_id && cluster_metadata) {
      // A new directory of the default run, which folded the cache size into the configuration.
      guarantee(server_config && !cache_size);
      metadata_file = std::make_unique<metadata_file_t>(
          &io_service, directory, metadata_perfmon.get(),
          [&](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
            write_initial_metadata(txn, *server_id, *server_config, *cluster_metadata, initial_password, interruptor);
          },
          &non_interruptor);
    } else {
      metadata_file =
          std::make_unique<metadata_file_t>(&io_service, directory, metadata_perfmon.get(), &non_interruptor);
      // The migration runs before the options, so that --initial-password is judged against the
      // admin record that the migration leaves behind.
      migrate_legacy_auth_file(&io_service, directory, metadata_file.get(), &non_interruptor);
      apply_startup_options(metadata_file.get(), cache_size, initial_password, &non_interruptor);
    }
    // A non-empty option needs no look at the file: a new file has stored that password, and
    // apply_startup_options either stored it or found another non-empty one.
    if (initial_password.empty() && stored_admin_password_is_empty(metadata_file.get(), &non_interruptor))
      warn_about_empty_admin_password();

    // Only now does the metadata file exist with its records in place, so a failure before this
    // point leaves the directory unmarked. A failed host lookup comes after it and undoes neither
    // the mark nor the records.
    lock->directory_initialized();
    serve_info->peer_addresses = resolve_join_targets(serve_info->joins);
    *result_out = serve(&io_service, directory, metadata_file.get(), *serve_info, &stop_cond);
  } catch (const file_in_use_exc_t &) {
    log_directory_in_use(directory);
    *result_out = false;
  } catch (const host_lookup_exc_t &e) {
    logERR("%s\n", e.what());
    *result_out = false;
  } catch (const directory_mark_failed_exc_t &e) {
    logERR("%s\n", e.what());
    *result_out = false;
  }
}

void run_porcelain(const base_path_t &directory, const name_string_t &server_name,
                   const std::set<name_string_t> &server_tags, const std::string &initial_password,
                   file_direct_io_mode_t direct_io_mode, int io_threads, const cache_size_setting_t &cache_size,
                   bool is_new_directory, serve_info_t *serve_info, directory_lock_t *lock, bool *result_out) {
  // The name and tags are not passed on, because an existing directory keeps those in its stored
  // configuration. The empty server id and metadata make run_serve open the file instead of
  // creating it.
  if (!is_new_directory) {
    run_serve(directory, serve_info, initial_password, direct_io_mode, io_threads, cache_size, std::nullopt,
              std::nullopt, std::nullopt, lock, result_out);
    return;
  }
  logNTC("Initializing directory %s\n", directory.path().c_str());
  const server_id_t server_id = server_id_t::generate_server_id();
  cluster_semilattice_metadata_t cluster_metadata;
  // A server that joins others brings no database of its own. Each default database gets a fresh
  // id, so one from every joining server would add another "test" to the cluster.
  if (serve_info->joins.empty()) {
    logINF(
        "Creating a default database for your convenience. (This is because you ran 'quillmoor' without "
        "'create', 'serve', or '--join', and the directory '%s' did not already exist or is empty.)\n",
        directory.path().c_str());
    add_default_database(&cluster_metadata);
  }
  // An option that was not given and one that asks for automatic sizing both end as an empty size
  // here; only a number is stored as such.
  const server_config_versioned_t server_config =
      make_server_config(server_name, server_tags, cache_size ? *cache_size : std::nullopt);
  // The cache size is already in server_config, so an empty setting goes along; run_serve's
  // guarantee for a new directory fails otherwise.
  run_serve(directory, serve_info, initial_password, direct_io_mode, io_threads, cache_size_setting_t(), server_id,
            server_config, cluster_metadata, lock, result_out);
}

void run_proxy(serve_info_t *serve_info, const std::string &initial_password, bool *result_out) {
  os_signal_cond_t stop_cond;
  // A precondition for the caller: a proxy needs at least one server to join.
  guarantee(!serve_info->joins.empty());
  // A proxy opens no metadata file here, so the option alone decides whether the password is
  // empty.
  if (initial_password.empty())
    warn_about_empty_admin_password();
  try {
    serve_info->peer_addresses = resolve_join_targets(serve_info->joins);
    *result_out = serve_proxy(*serve_info, initial_password, &stop_cond);
  } catch (const host_lookup_exc_t &e) {
    logERR("%s\n", e.what());
    *result_out = false;
  }
}
