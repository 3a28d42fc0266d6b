#pragma once
// Logs every server and proxy that joins or leaves the cluster directory, and keeps the set of server ids whose
// directory entries this process sees now (its own included): the local connections map that this process
// publishes to its peers. Lives on the thread of the directory map it follows.

#include <map>
#include <string>
#include <utility>

#include "base/containers/empty_value.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/connectivity/server_id.hpp"

class network_logger_t {
 public:
  // Logs a connect line at once for every other process already in the directory.
  network_logger_t(const peer_id_t &us, watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory);
  network_logger_t(const network_logger_t &) = delete;
  network_logger_t &operator=(const network_logger_t &) = delete;

  watchable_map_t<server_id_t, empty_value_t> *get_local_connections_map() { return &local_connections_; }

 private:
  void on_directory_change(const peer_id_t &peer, const cluster_directory_metadata_t *entry);
  // Drops the server id from the local connections unless another peer still in the directory carries it (a
  // server that came back under a new peer before its old connection went).
  void forget_server_id(const server_id_t &id);
  bool carried_by_a_peer(const server_id_t &id) const;

  peer_id_t us_;
  std::map<peer_id_t, server_id_t> connected_proxies_;
  std::map<peer_id_t, std::pair<server_id_t, std::string>> connected_servers_;
  watchable_map_var_t<server_id_t, empty_value_t> local_connections_;
  watchable_map_t<peer_id_t, cluster_directory_metadata_t>::all_keys_subscription_t directory_subscription_;
};
