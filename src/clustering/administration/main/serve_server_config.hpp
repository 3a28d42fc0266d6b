#pragma once
// The configured server names as a process that knows no other server sees them: its own name, when it is a server
// with one, and no name for any other id.

#include <optional>
#include <string>
#include <utility>

#include "qmo_protocol/query_server.hpp"
#include "rpc/connectivity/server_id.hpp"

class own_server_config_client_t : public server_config_client_t {
 public:
  // A proxy has no name.
  own_server_config_client_t(server_id_t own_id, std::optional<std::string> own_name)
      : own_id_(std::move(own_id)), own_name_(std::move(own_name)) {}

  std::optional<std::string> get_server_name(const server_id_t &server_id) const override {
    return server_id == own_id_ ? own_name_ : std::nullopt;
  }

 private:
  const server_id_t own_id_;
  const std::optional<std::string> own_name_;
};
