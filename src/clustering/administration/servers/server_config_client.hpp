#pragma once
// server_config_client_t: the configured names of the cluster's servers, as this server knows them. The query
// handler names its own server through it, and system tables show servers by name through it.

#include <optional>
#include <string>

#include "rpc/connectivity/server_id.hpp"

// Read on the calling thread; never blocks.
class server_config_client_t {
 public:
  virtual ~server_config_client_t() {}
  // The configured name of the server, or none for a server without configuration (a proxy).
  virtual std::optional<std::string> get_server_name(const server_id_t &server_id) const = 0;
};
