// r.http of a user with no permission but `connect`, on a server whose admin has the empty password (which a client
// on this machine may log in with), sent at the server's own ports to log in as the admin through the HTTP query
// endpoint and create a database: refused in every spelling of a loopback address, as is any other local server;
// and with local addresses allowed still refused at each of the server's own ports, also after a redirect from an
// allowed local server. The user is no admin afterwards and no database was made.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/http_query.hpp"
#include "e2e/server_process.hpp"
#include "support/http_stub.hpp"

namespace {
namespace http_term_reach_test {

using e2e::driver_t;
using test_support::http_stub_request_t;
using test_support::http_stub_t;

const char *const local_refusal =
    ", a loopback, link-local or unspecified address (allowed only with --quql-http-allow-local).";
const char *const own_refusal = ", a port this server listens on.";

std::string error(const std::string &message) {
  return R"js({"t":18,"e":3100000,"r":[")js" + message + R"js("],"b":[]})js";
}

std::string post(const std::string &url, const std::string &options) {
  return R"js([153,[")js" + url + R"js("],{"method":"POST",)js" + options + "}]";
}

// The answer is one of the refusals of the POST of the URL, naming one of the addresses at the port.
bool is_refusal(const std::string &answer, const std::string &url, const std::vector<std::string> &shown,
                const std::string &port, const char *refusal) {
  for (const std::string &address : shown) {
    if (answer == error("Error in HTTP POST of `" + url + "`: refused to connect to " + address + ":" + port + refusal))
      return true;
  }
  return false;
}

class HttpTermReach : public testing::Test {
 protected:
  void start(const std::vector<std::string> &extra) {
    server_ = dir_.start({}, extra);
    driver_t admin(driver_port(), "admin", "");
    ASSERT_EQ(std::string::npos,
              admin.run(R"js([56,[[15,[[14,["quillmoor"]],"users"]],{"id":"bob","password":"bob's"}]])js")
                  .find(R"js("t":18)js"));
    ASSERT_EQ(std::string::npos, admin.run(R"js([188,["bob",{"connect":true}]])js").find(R"js("t":18)js"));
    bob_ = std::make_unique<driver_t>(driver_port(), "bob", "bob's");
  }
  void TearDown() override {
    if (bob_ != nullptr) {
      // Bob is no admin, and no database was made.
      EXPECT_NE(std::string::npos, bob_->run(R"js([57,["mine"]])js").find(R"js({"t":18,"e":6000000,)js"));
      driver_t admin(driver_port(), "admin", "");
      EXPECT_EQ(R"js({"t":1,"r":[["quillmoor"]]})js", admin.run("[59,[]]"));
    }
    if (server_ != nullptr) {
      server_->send_signal(SIGINT);
      EXPECT_EQ(0, server_->finish().exit_code);
    }
  }

  // Bob's two steps to the admin's powers: a connection of the HTTP query endpoint opened as the admin, then a
  // query on it that creates a database. The answer of the first; the second runs only when the first gave an id.
  std::string try_to_become_admin(const std::string &base) {
    const std::string url = base + "/ajax/quql/open-new-connection";
    const std::string opened = bob_->run(post(url, R"js("auth":{"user":"admin","pass":""},"data":"")js"));
    const std::string text = R"js({"t":1,"r":[")js";
    if (opened.rfind(text, 0) == 0) {
      const std::string id = opened.substr(text.size(), opened.find('"', text.size()) - text.size());
      bob_->run(post(base + "/ajax/quql/?conn_id=" + e2e::url_escaped(id),
                     R"js("data":"\u0001\u0000\u0000\u0000\u0000\u0000\u0000\u0000[1,[57,[\"evil\"]],{}]")js"));
    }
    return opened;
  }

  int driver_port() const { return 28015 + dir_.offset(); }
  std::string http_port() const { return std::to_string(8080 + dir_.offset()); }

  // Made without --initial-password.
  e2e::server_dir_t dir_;
  std::unique_ptr<e2e::server_process_t> server_;
  std::unique_ptr<driver_t> bob_;
};

TEST_F(HttpTermReach, LoopbackAddressesAreRefused) {
  start({});
  const std::string port = http_port();
  struct case_t {
    std::string host;
    std::vector<std::string> shown;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}}, {"localhost", {"127.0.0.1", "[::1]"}},          {"[::1]", {"[::1]"}},
      {"0.0.0.0", {"0.0.0.0"}},     {"[::ffff:127.0.0.1]", {"[::ffff:127.0.0.1]"}}, {"2130706433", {"127.0.0.1"}},
  };
  for (const case_t &c : cases) {
    const std::string base = "http://" + c.host + ":" + port;
    const std::string answer = try_to_become_admin(base);
    EXPECT_TRUE(is_refusal(answer, base + "/ajax/quql/open-new-connection", c.shown, port, own_refusal))
        << c.host << "\n"
        << answer;
  }
  // Any other server on a local address is out of reach too.
  http_stub_t local([](const http_stub_request_t &) { return http_stub_t::response(200, "text/plain", "reached"); });
  const std::string answer = try_to_become_admin(local.url(""));
  EXPECT_TRUE(is_refusal(answer, local.url("/ajax/quql/open-new-connection"), {"127.0.0.1"},
                         std::to_string(local.port()), local_refusal))
      << answer;
  EXPECT_TRUE(local.requests().empty());
}

TEST_F(HttpTermReach, TheServersOwnPortsAreRefusedWhenLocalAddressesAreAllowed) {
  start({"--quql-http-allow-local"});
  // A local server that sends every request on to the same path at the server's HTTP port.
  http_stub_t hop([&](const http_stub_request_t &r) {
    if (r.target == "/ok")
      return http_stub_t::response(200, "text/plain", "reached");
    return http_stub_t::response(307, "", "", "Location: http://127.0.0.1:" + http_port() + r.target + "\r\n");
  });
  // Local addresses are reached.
  EXPECT_EQ(R"js({"t":1,"r":["reached"]})js", bob_->run(R"js([153,[")js" + hop.url("/ok") + "\"]]"));

  const std::string driver = std::to_string(driver_port());
  const std::string cluster = std::to_string(dir_.cluster_port());
  struct case_t {
    std::string base;
    std::vector<std::string> shown;
    std::string port;
  } cases[] = {
      {hop.url(""), {"127.0.0.1"}, http_port()},
      {"http://127.0.0.1:" + http_port(), {"127.0.0.1"}, http_port()},
      {"http://localhost:" + driver, {"127.0.0.1", "[::1]"}, driver},
      {"http://[::1]:" + cluster, {"[::1]"}, cluster},
      {"http://0.0.0.0:" + http_port(), {"0.0.0.0"}, http_port()},
      {"http://[::ffff:127.0.0.1]:" + http_port(), {"[::ffff:127.0.0.1]"}, http_port()},
  };
  for (const case_t &c : cases) {
    const std::string answer = try_to_become_admin(c.base);
    EXPECT_TRUE(is_refusal(answer, c.base + "/ajax/quql/open-new-connection", c.shown, c.port, own_refusal))
        << c.base << "\n"
        << answer;
  }
  // The redirecting server was asked once, for the first case.
  EXPECT_EQ(2u, hop.requests().size());
}

}  // namespace http_term_reach_test
}  // namespace
