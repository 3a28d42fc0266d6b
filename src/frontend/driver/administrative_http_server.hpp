#pragma once
// The administrative HTTP port: the web console's files, and under /ajax/quql the HTTP query endpoint.

#include <stddef.h>

#include <memory>
#include <set>
#include <string>

#include "io/network/address.hpp"
#include "io/network/connection_cap.hpp"

class file_http_app_t;
class http_app_t;
class http_server_t;
class routing_http_app_t;

class administrative_http_server_t {
 public:
  // Serves the console's files from the directory, or the built-in ones when it is empty, over at most
  // max_connections connections at once. The endpoint is not owned. Throws address_in_use_exc_t "Could not bind to
  // http port: %s" when the port cannot be bound.
  administrative_http_server_t(const std::set<ip_address_t> &local_addresses, int port, http_app_t *query_endpoint,
                               const std::string &web_static_directory, size_t max_connections = unlimited_connections);
  // Stops serving first, then takes the applications down.
  ~administrative_http_server_t();
  administrative_http_server_t(const administrative_http_server_t &) = delete;
  administrative_http_server_t &operator=(const administrative_http_server_t &) = delete;

  // The port really listened on.
  int get_port() const;

 private:
  std::unique_ptr<file_http_app_t> file_app_;
  std::unique_ptr<routing_http_app_t> quql_router_;
  std::unique_ptr<routing_http_app_t> ajax_router_;
  std::unique_ptr<http_server_t> server_;
};
