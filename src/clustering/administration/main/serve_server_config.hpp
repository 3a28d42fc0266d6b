#pragma once
// The server configurations as a process that knows no other server sees them: its own configuration (name, tags,
// cache size) and connection, when it is a server, and nothing for any other id.

#include <optional>

#include "clustering/administration/servers/server_config_client.hpp"
#include "rpc/connectivity/server_id.hpp"

class own_server_config_client_t : public server_config_map_client_t {
 public:
  // A proxy has no configuration.
  own_server_config_client_t(const server_id_t &own_id, const peer_id_t &own_peer,
                             const std::optional<server_config_versioned_t> &own_config) {
    if (own_config.has_value()) {
      configs.set_key(own_id, *own_config);
      peers.set_key(own_id, own_peer);
    }
  }
};
