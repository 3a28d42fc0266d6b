#pragma once
// An application that dispatches a request on the first component of its path to the application of that route,
// handing it the rest of the path, or else to a default application.

#include <map>
#include <optional>
#include <string>

#include "frontend/http/http_records.hpp"

class routing_http_app_t : public http_app_t {
 public:
  // The applications are not owned; without a default application a request that matches no route gets 404.
  routing_http_app_t(http_app_t *default_app, std::map<std::string, http_app_t *> &&routes);

  // Sets or replaces the application of a route, a path component without "/".
  void add_route(const std::string &route, http_app_t *app);

  // Each hands the request to the application its path leads to, the head first as the body is read later.
  http_head_decision_t handle_head(const http_req_t &head, http_res_t *result, const signal_t *interruptor) override;
  void handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) override;

 private:
  // The application of the request's first path component, with the sub-request it is given in *sub_request, or
  // the default application (leaving *sub_request empty: it gets the request as it is); null when there is none.
  http_app_t *route(const http_req_t &request, std::optional<http_req_t> *sub_request) const;

  std::map<std::string, http_app_t *> routes_;
  http_app_t *default_app_;
};
