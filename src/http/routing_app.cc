// Dispatching requests by the first component of their path.

#include "http/routing_app.hpp"

#include <string.h>

#include <utility>

#include "errors.hpp"

// Only pointers are stored, so the applications must stay alive for as long as requests are
// dispatched.
routing_http_app_t::routing_http_app_t(http_app_t *default_app, std::map<std::string, http_app_t *> &&routes)
    : routes_(std::move(routes)), default_app_(default_app) {}

void routing_http_app_t::add_route(const std::string &route, http_app_t *app) {
  guarantee(strchr(route.c_str(), '/') == nullptr, "Routes should not contain '/'s");
  // Adding a route that exists replaces its application.
  routes_[route] = app;
}

void routing_http_app_t::handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) {
  http_resource_t::iterator component = request.resource.begin();
  if (component != request.resource.end()) {
    auto route = routes_.find(*component);
    if (route != routes_.end()) {
      // Steps past the matched component, so that the sub-request is built from the rest of the
      // path and routers can be nested.
      ++component;
      http_req_t sub_request(request, component);
      route->second->handle(sub_request, result, interruptor);
      return;
    }
  }
  // The default application gets the request unchanged, including a first component that matched
  // no route.
  if (default_app_ != nullptr) {
    default_app_->handle(request, result, interruptor);
  } else {
    *result = http_res_t(404);
  }
}
