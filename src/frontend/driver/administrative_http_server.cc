// The administrative HTTP stack: the file app, the router of /ajax and the one of /ajax/quql, and the server.
#include "frontend/driver/administrative_http_server.hpp"

#include <map>

#include "frontend/http/file_app.hpp"
#include "frontend/http/http.hpp"
#include "frontend/http/http_server.hpp"
#include "frontend/http/routing_app.hpp"

administrative_http_server_t::administrative_http_server_t(const std::set<ip_address_t> &local_addresses, int port,
                                                           http_app_t *query_endpoint,
                                                           const std::string &web_static_directory,
                                                           size_t max_connections)
    : file_app_(std::make_unique<file_http_app_t>(web_static_directory)),
      quql_router_(
          std::make_unique<routing_http_app_t>(nullptr, std::map<std::string, http_app_t *>{{"quql", query_endpoint}})),
      ajax_router_(std::make_unique<routing_http_app_t>(
          file_app_.get(), std::map<std::string, http_app_t *>{{"ajax", quql_router_.get()}})),
      server_(std::make_unique<http_server_t>(local_addresses, port, ajax_router_.get(),
                                              http_server_t::DEFAULT_REQUEST_DEADLINE_MS, max_connections)) {}

// The members go in reverse order: the server (and every request it runs) first, the file app last.
administrative_http_server_t::~administrative_http_server_t() = default;

int administrative_http_server_t::get_port() const { return server_->get_port(); }
