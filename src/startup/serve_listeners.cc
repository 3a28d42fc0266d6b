// The cluster run of the serving sequence, with the message of a cluster port that cannot be bound.

#include "startup/serve_listeners.hpp"

#include "base/containers/printf_buffer.hpp"
#include "io/network/network_errors.hpp"

std::unique_ptr<connectivity_cluster_t::run_t> start_cluster_run(
    connectivity_cluster_t *cluster, const server_id_t &server_id, const service_ports_t &ports, int join_delay_secs,
    watchable_t<int64_t> *heartbeat_timeout_ms, connectivity_cluster_t::run_t::admin_password_check_t check,
    cluster_access_t access) {
  try {
    return std::make_unique<connectivity_cluster_t::run_t>(
        cluster, server_id, ports.cluster_bind_addresses, ports.canonical_address_set, join_delay_secs, ports.port,
        ports.client_port, heartbeat_timeout_ms, std::move(check), std::move(access));
  } catch (const address_in_use_exc_t &e) {
    throw address_in_use_exc_t(strprintf("Could not bind to cluster port: %s", e.what()));
  }
}
