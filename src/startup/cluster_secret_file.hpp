#pragma once
// The file of --cluster-secret-file: read at start-up by serve, proxy and the default run, written fresh by create
// when nothing is at its path. It must be a regular file that only its owner may read or write, holding at least
// 16 bytes; the whole of its contents is the key. Also the start-up's warnings for a cluster run without a secret.

#include <optional>
#include <set>
#include <string>

#include "io/network/address.hpp"
#include "rpc/connectivity/cluster_secret.hpp"
#include "startup/options.hpp"

// The secret named by --cluster-secret-file, or none without the option. Throws options::value_error_t, naming the
// path and what is wrong (the mode, when others may read or write it).
std::optional<cluster_secret_t> read_cluster_secret_option(const options::option_map_t &opts);

// For create: when --cluster-secret-file names a path where nothing is, writes a fresh random secret there, readable
// only by its owner, and returns true; then the file is checked as at start-up. False without the option or with an
// existing file.
bool create_cluster_secret_file(const options::option_map_t &opts);

// The run's treatment of peers: with the secret, or without one, when the cluster port is bound beyond loopback
// addresses (an empty set is every address), with an error line at every join.
cluster_access_t make_cluster_access(std::optional<cluster_secret_t> secret,
                                     const std::set<ip_address_t> &cluster_bind_addresses);
// The start-up's warning of a run without a secret: at warn level, or at error level when every join is logged too.
void log_missing_cluster_secret(const cluster_access_t &access);
