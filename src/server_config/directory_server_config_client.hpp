#pragma once
// Every process's view of the servers of the cluster, fed by the directory (each connected process's entry, this
// process's own included) and by the connection sets that the processes publish: the configuration of every
// connected server, which peer is which server in both directions, and the connection graph with two per-server
// tables derived from it. It also changes a server's configuration by sending the new one to that server's
// configuration service and waiting for the answer. Everything lives on the client's home thread.

#include <stdint.h>

#include <map>
#include <set>
#include <utility>

#include "auth/admin_op_exc.hpp"
#include "base/containers/empty_value.hpp"
#include "base/containers/name_string.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"
#include "servers/server_config_client.hpp"

class mailbox_manager_t;
class signal_t;

class directory_server_config_client_t : public server_config_client_t {
 public:
  // (peer, server) is in the connections map when that process publishes the server in its connection set.
  typedef watchable_map_t<std::pair<peer_id_t, server_id_t>, empty_value_t> peer_connections_map_t;

  directory_server_config_client_t(mailbox_manager_t *mailbox_manager,
                                   watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory_view,
                                   peer_connections_map_t *peer_connections_map);
  directory_server_config_client_t(const directory_server_config_client_t &) = delete;
  directory_server_config_client_t &operator=(const directory_server_config_client_t &) = delete;

  // Connected servers only; proxies never appear in these three.
  watchable_map_t<server_id_t, server_config_versioned_t> *get_server_config_map() const override {
    return &server_config_map_;
  }
  watchable_map_t<server_id_t, peer_id_t> *get_server_to_peer_map() const override { return &server_to_peer_map_; }
  watchable_map_t<peer_id_t, server_id_t> *get_peer_to_server_map() const { return &peer_to_server_map_; }
  // (A, B) when the process whose server id is A, a proxy's included, reports a connection to B.
  watchable_map_t<std::pair<server_id_t, server_id_t>, empty_value_t> *get_connections_map() const {
    return &connections_map_;
  }
  // For each A, every B with (A, B) in the connections map; no entry for a server without one.
  const std::map<server_id_t, std::set<server_id_t>> &get_server_connections_map() const {
    return server_connections_map_;
  }
  // For each server, the pairs it is first in plus those it is second in ((A, A) counts twice); no entry for 0.
  const std::map<server_id_t, int32_t> &get_connections_count_map() const override { return connections_count_map_; }

  // Sends the server its new configuration and waits for the answer and, after a success, up to 10 seconds for
  // the server's published configuration to show it. False with the error (every text names the server by its old
  // name) when the change was refused or may not have happened. Throws interrupted_exc_t.
  bool set_config(const server_id_t &server_id, const name_string_t &old_server_name, const server_config_t &new_config,
                  const signal_t *interruptor, admin_err_t *error_out);

 private:
  void on_directory_change(const peer_id_t &peer_id, const cluster_directory_metadata_t *metadata);
  // Takes the peer as the one of the server, with the configuration of the peer's entry.
  void install_server(const peer_id_t &peer_id, const server_id_t &server_id,
                      const cluster_directory_metadata_t &metadata);
  void on_peer_connections_map_change(const std::pair<peer_id_t, server_id_t> &key, const empty_value_t *value);
  void on_connections_map_change(const std::pair<server_id_t, server_id_t> &key, const empty_value_t *value);
  // Adds (server, S) to the connections map for every S that the peer publishes.
  void add_peer_connections(const peer_id_t &peer_id, const server_id_t &server_id);
  // Removes every pair whose first element is the server.
  void remove_connections_from(const server_id_t &server_id);

  mailbox_manager_t *const mailbox_manager_;
  watchable_map_t<peer_id_t, cluster_directory_metadata_t> *const directory_view_;
  peer_connections_map_t *const peer_connections_map_;

  // Read and watched through a const client too.
  mutable watchable_map_var_t<server_id_t, server_config_versioned_t> server_config_map_;
  mutable watchable_map_var_t<peer_id_t, server_id_t> peer_to_server_map_;
  mutable watchable_map_var_t<server_id_t, peer_id_t> server_to_peer_map_;
  mutable watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections_map_;

  // Every connected server process; a server that reconnected before its old connection went has two peers.
  std::multimap<server_id_t, peer_id_t> all_server_to_peer_map_;
  // The server id of every proxy in the directory, so that its connection pairs go when it leaves.
  std::map<peer_id_t, server_id_t> proxy_to_server_map_;

  watchable_map_t<peer_id_t, cluster_directory_metadata_t>::all_keys_subscription_t directory_subscription_;
  peer_connections_map_t::all_keys_subscription_t peer_connections_subscription_;

  std::map<server_id_t, std::set<server_id_t>> server_connections_map_;
  std::map<server_id_t, int32_t> connections_count_map_;
  watchable_map_t<std::pair<server_id_t, server_id_t>, empty_value_t>::all_keys_subscription_t
      connections_subscription_;
};
