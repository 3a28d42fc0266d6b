// The server configuration client's name lookup.

#include "servers/server_config_client.hpp"

std::optional<std::string> server_config_client_t::get_server_name(const server_id_t &server_id) const {
  // The map changes only on the home thread.
  on_thread_t thread_switcher(home_thread());
  std::optional<std::string> name;
  get_server_config_map()->read_key(server_id, [&](const server_config_versioned_t *config) {
    if (config != nullptr)
      name = config->config.name.str();
  });
  return name;
}
