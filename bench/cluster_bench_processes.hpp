#pragma once
// The cluster benchmarks' two processes in one: each a connection manager with its mailbox service and its run on a
// loopback port, joined to the other.

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "io/network/address.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/thread_pool.hpp"

namespace cluster_bench {

// One process's cluster layer: a connection manager, its mailbox service and its run.
struct process_t {
  explicit process_t(cluster_access_t access = cluster_access_t())
      : mailboxes(&cluster, 'M'), heartbeat_timeout_ms(10000) {
    std::unique_ptr<watchable_t<int64_t>> timeout = heartbeat_timeout_ms.get_watchable();
    run.emplace(
        &cluster, server_id_t::generate_server_id(), std::set<ip_address_t>{ip_address_t("127.0.0.1")},
        peer_address_t(), 0, 0, 0, timeout.get(), [] { return false; }, std::move(access));
  }
  ~process_t() { run.reset(); }

  // Starts joining the other process, without waiting.
  void start_join(process_t *other) {
    run->join(peer_address_t({host_and_port_t("127.0.0.1", port_t(other->run->get_port()))}), 0);
  }
  // Waits until this process is connected to the other.
  void wait_for(process_t *other) {
    cond_t never;
    cluster.get_connections()->run_key_until_satisfied(
        other->cluster.get_me(), [](const connectivity_cluster_t::connection_pair_t *p) { return p != nullptr; },
        &never);
  }
  void join(process_t *other) {
    start_join(other);
    wait_for(other);
  }

  connectivity_cluster_t cluster;
  mailbox_manager_t mailboxes;
  watchable_variable_t<int64_t> heartbeat_timeout_ms;
  std::optional<connectivity_cluster_t::run_t> run;
};

// Runs `body` with two joined processes on a pool of three threads.
template <class body_t>
void with_two_processes(const body_t &body) {
  run_in_thread_pool(
      [&] {
        process_t a, b;
        a.join(&b);
        body(&a, &b);
      },
      2);
}

}  // namespace cluster_bench
