#pragma once
// The metadata records that start-up makes or changes: the records of a new metadata file, the admin user made from
// an initial password, and the changes that --cache-size and --initial-password make to stored records.

#include <stdint.h>

#include <optional>
#include <string>

#include "auth/metadata.hpp"
#include "persist/file.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/semilattice/joins/versioned.hpp"
#include "servers/config.hpp"

class signal_t;

// The record of user "admin" with the initial password: hashed with 4096 iterations, the empty password too,
// versioned with the negated current time in seconds and a fresh tiebreaker. The empty password, and a clock at or
// before the epoch (which is logged as a warning), get the smallest time instead, so that any later change wins.
versioned_t<std::optional<auth::user_t>> make_initial_admin_record(const std::string &initial_password);

// Users: exactly "admin", with the record above.
auth_semilattice_metadata_t make_initial_auth_metadata(const std::string &initial_password);

// The default heartbeat time-out, with the smallest time and a fresh tiebreaker.
heartbeat_semilattice_metadata_t make_initial_heartbeat_metadata();

// Writes the records of a new metadata file, in this order: "server_id", "server_config", "cluster_semilattice",
// "auth_semilattice" (the initial admin) and "heartbeat_semilattice". A template over the transaction so that the
// order can be followed without a file.
template <class write_txn_type>
void write_initial_metadata(write_txn_type *txn, const server_id_t &server_id,
                            const server_config_versioned_t &server_config,
                            const cluster_semilattice_metadata_t &cluster_metadata, const std::string &initial_password,
                            const signal_t *interruptor) {
  txn->write(metadata_key_server_id(), server_id, interruptor);
  txn->write(metadata_key_server_config(), server_config, interruptor);
  txn->write(metadata_key_cluster_semilattice(), cluster_metadata, interruptor);
  txn->write(metadata_key_auth_semilattice(), make_initial_auth_metadata(initial_password), interruptor);
  txn->write(metadata_key_heartbeat_semilattice(), make_initial_heartbeat_metadata(), interruptor);
}

// Stores the cache size given at start-up (none: automatic). False, with nothing changed, when the stored size is
// already that one; otherwise the configuration's version goes up by one.
bool apply_cache_size_setting(server_config_versioned_t *server_config, const std::optional<uint64_t> &cache_size);

// Gives "admin" the record of the (non-empty) initial password when it has none, was deleted or has the empty
// password. False, with nothing changed, when the admin password is already configured.
bool apply_initial_password(auth_semilattice_metadata_t *auth_metadata, const std::string &initial_password);

// Whether user "admin" exists and has the empty password.
bool admin_password_is_empty(const auth_semilattice_metadata_t &auth_metadata);
