// Dispatching requests by the first component of their path.

#include "frontend/http/routing_app.hpp"

#include <string.h>

#include <utility>

#include "base/errors.hpp"

routing_http_app_t::routing_http_app_t(http_app_t *default_app, std::map<std::string, http_app_t *> &&routes)
    : routes_(std::move(routes)), default_app_(default_app) {}

void routing_http_app_t::add_route(const std::string &route, http_app_t *app) {
  // Path components are cut at "/", so a name containing one could not match any request.
  guarantee(strchr(route.c_str(), '/') == nullptr, "Routes should not contain '/'s");
  routes_[route] = app;
}

// Looks up the first component and, on a match, builds the sub-request from the component after
// it: with a route "a", the path "/a/b" is handed on from "b". The path "/" has one empty
// component, so it matches a route named "" if there is one. A resource without a path goes to the
// default application.
http_app_t *routing_http_app_t::route(const http_req_t &request, std::optional<http_req_t> *sub_request) const {
  http_resource_t::iterator component = request.resource.begin();
  if (component != request.resource.end()) {
    auto route = routes_.find(*component);
    if (route != routes_.end()) {
      ++component;
      sub_request->emplace(request, component);
      return route->second;
    }
  }
  return default_app_;
}

http_head_decision_t routing_http_app_t::handle_head(const http_req_t &head, http_res_t *result,
                                                     const signal_t *interruptor) {
  std::optional<http_req_t> sub_head;
  http_app_t *app = route(head, &sub_head);
  if (app == nullptr) {
    *result = http_res_t(404);
    return http_head_decision_t::answered();
  }
  // The sub-request lives in this call's frame, so the application must not keep a reference to it
  // after returning.
  return app->handle_head(sub_head.has_value() ? *sub_head : head, result, interruptor);
}

void routing_http_app_t::handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) {
  std::optional<http_req_t> sub_request;
  // Nothing is remembered from handle_head, so the route is looked up again with the full request.
  http_app_t *app = route(request, &sub_request);
  if (app == nullptr) {
    *result = http_res_t(404);
    return;
  }
  app->handle(sub_request.has_value() ? *sub_request : request, result, interruptor);
}
