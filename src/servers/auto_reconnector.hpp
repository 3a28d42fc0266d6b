#pragma once
// Keeps the cluster together after connections break: remembers the address under which every server was last
// connected, and when a server is lost (its connection is gone and the configuration client no longer maps its
// peer to it) asks the cluster run to connect to that address again, with growing pauses, until the server is
// back, the reconnect timeout has passed or this object goes. Proxies are never reconnected. Lives on the thread
// that built it.

#include <stdint.h>

#include <map>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/server_id.hpp"

class auto_reconnector_t {
 public:
  // peer_to_server and server_to_peer are the configuration client's maps of the connected servers; give_up_ms
  // is how long one lost server is retried.
  auto_reconnector_t(connectivity_cluster_t *connectivity_cluster, connectivity_cluster_t::run_t *cluster_run,
                     watchable_map_t<peer_id_t, server_id_t> *peer_to_server,
                     watchable_map_t<server_id_t, peer_id_t> *server_to_peer, int32_t join_delay_secs,
                     int32_t give_up_ms);
  // Waits for the reconnect loops, which end at once.
  ~auto_reconnector_t() = default;
  auto_reconnector_t(const auto_reconnector_t &) = delete;
  auto_reconnector_t &operator=(const auto_reconnector_t &) = delete;

 private:
  void on_peer_change(const peer_id_t &peer);
  void reconnect_loop(const server_id_t &server, const auto_drainer_t::lock_t &lock);

  connectivity_cluster_t *connectivity_cluster_;
  connectivity_cluster_t::run_t *cluster_run_;
  watchable_map_t<peer_id_t, server_id_t> *peer_to_server_;
  watchable_map_t<server_id_t, peer_id_t> *server_to_peer_;
  // Never shrinks: a server lost for good keeps its last address.
  std::map<server_id_t, peer_address_t> last_addresses_;
  std::map<peer_id_t, server_id_t> peer_servers_;
  int32_t join_delay_secs_;
  int32_t give_up_ms_;
  auto_drainer_t drainer_;
  watchable_map_t<peer_id_t, server_id_t>::all_keys_subscription_t peer_server_subscription_;
  connectivity_cluster_t::connection_map_t::all_keys_subscription_t connection_subscription_;
};
