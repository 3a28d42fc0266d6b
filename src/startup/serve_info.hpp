#pragma once
// What the subcommand entry points hand to the start-up bodies and on to the serving sequence.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "io/network/address.hpp"
#include "rpc/connectivity/cluster_secret.hpp"
#include "startup/serve_settings.hpp"

struct serve_info_t {
  std::vector<host_and_port_t> joins;
  // Filled by the body from the joins before serving.
  std::vector<peer_address_t> peer_addresses;
  std::string http_term_proxy;
  // --quql-http-allow-local: the HTTP requests of queries may reach loopback, link-local and unspecified addresses.
  bool http_term_allow_local;
  // Empty: the web assets carried in the executable.
  std::string web_assets_directory;
  bool check_for_updates;
  service_ports_t service_ports;
  std::optional<std::string> config_file_path;
  // The process's arguments, program name included, with the value of --initial-password replaced.
  std::vector<std::string> command_line;
  int32_t join_delay_seconds;
  int32_t reconnect_timeout_seconds;
  // The most connections that the driver port and the administrative HTTP port each keep open.
  size_t max_client_connections;
  // The contents of --cluster-secret-file; the command line above holds only its path.
  std::optional<cluster_secret_t> cluster_secret;
};
