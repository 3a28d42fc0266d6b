#pragma once
// The cluster port of a running server: the cluster run that listens on it, started with the ports and addresses
// of the command line, the cluster-wide heartbeat timeout and the test for an admin password.

#include <memory>

#include "core/concurrency/watchable.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "startup/serve_settings.hpp"

// Throws address_in_use_exc_t with "Could not bind to cluster port: " and the listener's text when the port cannot
// be bound.
std::unique_ptr<connectivity_cluster_t::run_t> start_cluster_run(
    connectivity_cluster_t *cluster, const server_id_t &server_id, const service_ports_t &ports, int join_delay_secs,
    watchable_t<int64_t> *heartbeat_timeout_ms, connectivity_cluster_t::run_t::admin_password_check_t check,
    cluster_access_t access = cluster_access_t());
