#pragma once
// This server's view of the configurations of the cluster's servers: the configuration (name, tags, cache size)
// with its version of every server known here, and the peer of every server connected now. Table administration
// places replicas by the tags and names servers by these names; the query server answers its own name from them.
// The maps live on the client's home thread.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>

#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "runtime/threading.hpp"
#include "servers/config.hpp"

class server_config_client_t : public home_thread_mixin_t {
 public:
  virtual ~server_config_client_t() {}

  // Server id to its configuration, for every server whose configuration this server has.
  virtual watchable_map_t<server_id_t, server_config_versioned_t> *get_server_config_map() const = 0;
  // Server id to its peer, for every server connected now.
  virtual watchable_map_t<server_id_t, peer_id_t> *get_server_to_peer_map() const = 0;
  // For each server, the connections between servers that it is one end of ((A, A) counts twice), as the servers
  // report them; no entry for a server without one. A server that sees every one of N servers, and that each of them
  // sees, counts 2 N.
  virtual const std::map<server_id_t, int32_t> &get_connections_count_map() const = 0;

  // The configured name of the server, or none for a server without a known configuration (a proxy). In a
  // coroutine on any thread.
  std::optional<std::string> get_server_name(const server_id_t &server_id) const;
};

// A client over maps that its owner fills: a process that learns of servers itself, or a test.
class server_config_map_client_t : public server_config_client_t {
 public:
  watchable_map_t<server_id_t, server_config_versioned_t> *get_server_config_map() const override { return &configs; }
  watchable_map_t<server_id_t, peer_id_t> *get_server_to_peer_map() const override { return &peers; }
  const std::map<server_id_t, int32_t> &get_connections_count_map() const override { return connection_counts; }

  // Readers of a const client watch them too.
  mutable watchable_map_var_t<server_id_t, server_config_versioned_t> configs;
  mutable watchable_map_var_t<server_id_t, peer_id_t> peers;
  std::map<server_id_t, int32_t> connection_counts;
};
