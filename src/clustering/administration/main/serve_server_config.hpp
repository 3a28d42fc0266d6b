#pragma once
// The configured server names as a process that knows no other server sees them: its own name, when it is a server
// with one, and no name for any other id.

#include <optional>
#include <string>

#include "clustering/administration/servers/server_config_client.hpp"
#include "rpc/connectivity/server_id.hpp"

class own_server_config_client_t : public server_config_map_client_t {
 public:
  // A proxy has no name.
  own_server_config_client_t(const server_id_t &own_id, const std::optional<std::string> &own_name) {
    if (own_name.has_value()) {
      server_config_versioned_t own;
      own.config.name = name_string_t::guarantee_valid(own_name->c_str());
      configs.set_key(own_id, own);
    }
  }
};
