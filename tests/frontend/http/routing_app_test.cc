// Routing: the two routers of the administrative stack, what path (and what request head) reaches which
// application, and the 404 of a router without a default.

#include "frontend/http/routing_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace routing_app_test {

// Notes the path text of each request and of each head it is given, answers 200 and lets every head through.
class path_app_t : public http_app_t {
 public:
  // Leaves the response untouched, so a head that reaches this application yields a decision whose
  // is_answered is false, as the stack test expects.
  http_head_decision_t handle_head(const http_req_t &head, http_res_t *, const signal_t *) override {
    head_paths.push_back(head.resource.as_string());
    return http_head_decision_t::read_whole_body();
  }
  void handle(const http_req_t &request, http_res_t *result, const signal_t *) override {
    paths.push_back(request.resource.as_string());
    // Keeps a copy, so a test can still inspect the request after the call has returned.
    last = request;
    *result = http_res_t(200);
  }
  std::vector<std::string> head_paths;
  std::vector<std::string> paths;
  http_req_t last;
};

struct admin_stack_t {
  // The routers hold pointers to the members, so both applications and inner must be declared
  // before the routers that point to them. Only top has a default, files; inner has none and
  // answers 404 for what it cannot route.
  admin_stack_t() : inner(nullptr, {{"quql", &endpoint}}), top(&files, {{"ajax", &inner}}) {}
  path_app_t endpoint;
  path_app_t files;
  routing_http_app_t inner;
  routing_http_app_t top;
};

TEST(RoutingApp, TheAdministrativeStack) {
  struct case_t {
    std::string path;
    // "endpoint", "files" or "" for the inner router's 404.
    std::string reaches;
    // What is left after each matching router has taken one component: "/ajax/quql/a/b" loses
    // "/ajax" in top and "/quql" in inner, which leaves "/a/b". The default application gets the
    // path whole. Not compared in the 404 rows.
    std::string path_seen;
  };
  // Once top has matched "ajax", a miss in inner ends in 404 and does not fall back to files.
  // Names match exactly and by whole component, so "/AJAX" and "/ajaxx" go to files, as does
  // "//ajax/quql", whose first component is empty.
  const case_t cases[] = {
      {"/", "files", "/"},
      {"/index.html", "files", "/index.html"},
      {"/ajax", "", ""},
      {"/ajax/", "", ""},
      {"/ajax/other", "", ""},
      {"/ajax/quql", "endpoint", ""},
      {"/ajax/quql/", "endpoint", "/"},
      {"/ajax/quql/open-new-connection", "endpoint", "/open-new-connection"},
      {"/ajax/quql/a/b", "endpoint", "/a/b"},
      {"/AJAX/quql", "files", "/AJAX/quql"},
      {"/ajaxx/quql", "files", "/ajaxx/quql"},
      {"//ajax/quql", "files", "//ajax/quql"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.path);
    // A new stack for each case, since the applications accumulate the paths they see.
    admin_stack_t stack;
    http_res_t response;
    stack.top.handle(http_req_t(c.path), &response, nullptr);
    EXPECT_EQ(c.reaches.empty() ? 404 : 200, response.code);
    EXPECT_TRUE(response.header_lines.empty());
    EXPECT_EQ("", response.body);
    const std::vector<std::string> seen =
        c.reaches.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.path_seen};
    // Comparing whole vectors also proves that the application was called exactly once and the
    // other one not at all.
    EXPECT_EQ(c.reaches == "endpoint" ? seen : std::vector<std::string>{}, stack.endpoint.paths);
    EXPECT_EQ(c.reaches == "files" ? seen : std::vector<std::string>{}, stack.files.paths);

    // A head takes the same way; the router without a default answers it itself.
    http_res_t head_response;
    const http_head_decision_t decision = stack.top.handle_head(http_req_t(c.path), &head_response, nullptr);
    EXPECT_EQ(c.reaches.empty(), decision.is_answered);
    if (c.reaches.empty()) {
      EXPECT_EQ(404, head_response.code);
    }
    EXPECT_EQ(c.reaches == "endpoint" ? seen : std::vector<std::string>{}, stack.endpoint.head_paths);
    EXPECT_EQ(c.reaches == "files" ? seen : std::vector<std::string>{}, stack.files.head_paths);
  }
}

TEST(RoutingApp, ASubRequestKeepsEverythingButThePath) {
  admin_stack_t stack;
  http_req_t request("/ajax/quql");
  request.method = http_method_t::POST;
  request.query_params = {{"conn_id", "5"}};
  request.version = "1.0";
  request.add_header_line("Authorization", "Basic x");
  request.body = "query";
  request.peer = ip_and_port_t(ip_address_t("127.0.0.1"), port_t(4242));
  http_res_t response;
  stack.top.handle(request, &response, nullptr);
  const http_req_t &seen = stack.endpoint.last;
  // Both components were consumed on the way, so nothing of the path remains.
  EXPECT_TRUE(seen.resource.begin() == seen.resource.end());
  EXPECT_EQ(http_method_t::POST, seen.method);
  EXPECT_EQ("5", seen.find_query_param("conn_id").value_or(""));
  EXPECT_EQ("1.0", seen.version);
  EXPECT_EQ(request.header_lines, seen.header_lines);
  EXPECT_EQ("query", seen.body);
  EXPECT_EQ(request.peer, seen.peer);
}

TEST(RoutingApp, RoutesMatchWholeComponentsIncludingTheEmptyOne) {
  path_app_t root, named;
  routing_http_app_t router(nullptr, {});
  router.add_route("", &root);
  router.add_route("x", &root);
  // A later route of the same name replaces the earlier one.
  router.add_route("x", &named);
  // By first component, "/" and "//y" go to the empty route, "/x" and "/x/y" to the replaced one.
  // "/y" has neither a route nor a default, so neither application records it. Had the first "x"
  // route survived, root would have four entries.
  for (const std::string path : {"/", "//y", "/x", "/x/y", "/y"}) {
    http_res_t response;
    router.handle(http_req_t(path), &response, nullptr);
  }
  EXPECT_EQ((std::vector<std::string>{"", "/y"}), root.paths);
  EXPECT_EQ((std::vector<std::string>{"", "/y"}), named.paths);
}

TEST(RoutingAppDeathTest, ARouteCannotHoldASlash) {
  path_app_t app;
  routing_http_app_t router(nullptr, {});
  EXPECT_DEATH(router.add_route("a/b", &app), "Routes should not contain '/'s");
}

}  // namespace routing_app_test
}  // namespace
