#pragma once
// The initial join of a server started with --join: dials every listed peer with a growing interval, crosses off
// each one that becomes a live connection, and pulses its ready signal at the first connection (or when it gives
// up), after which it dials the rest for a short grace period and names those it never reached.

#include <stdint.h>

#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/timing.hpp"
#include "io/network/address.hpp"
#include "rpc/connectivity/cluster.hpp"

class initial_joiner_t {
 public:
  // timeout_ms -1: no overall time-out. The peer list must not be empty; the run's loopback connection must exist.
  initial_joiner_t(connectivity_cluster_t *cluster, connectivity_cluster_t::run_t *run,
                   const std::vector<peer_address_t> &peers, int join_delay_secs, int64_t timeout_ms);
  // Interrupts and waits for the dialling, then leaves the connection map.
  ~initial_joiner_t();
  initial_joiner_t(const initial_joiner_t &) = delete;
  initial_joiner_t &operator=(const initial_joiner_t &) = delete;

  const signal_t *get_ready_signal() const { return &ready_; }

 private:
  void main_coro(connectivity_cluster_t::run_t *run, auto_drainer_t::lock_t keepalive);
  void on_connection_change(const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *connection);
  // Removes the listed peer that the address set matches, if any; true when one was removed.
  bool remove_matching_peer(const peer_address_t &address);

  connectivity_cluster_t *const cluster_;
  std::vector<peer_address_t> peers_not_heard_from_;
  cond_t ready_;
  signal_timer_t grace_period_timer_;
  const int join_delay_secs_;
  auto_drainer_t drainer_;
  watchable_map_t<peer_id_t, connectivity_cluster_t::connection_pair_t>::all_keys_subscription_t subscription_;
};
