// The version checker of a real server against an update service on 127.0.0.1: the first check's request, a newer
// version announced in the log, an "ok" that logs nothing, the two warnings, and no request at all with
// --no-update-check or from a proxy.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/served_table.hpp"
#include "support/child_process.hpp"
#include "e2e/server_process.hpp"
#include "e2e/update_service.hpp"
#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"
#include "base/version.hpp"

namespace {
namespace version_check_test {

using test_support::http_stub_request_t;
using test_support::http_stub_t;

// Stops the server and gives what it wrote on its standard error.
std::string stop(std::unique_ptr<e2e::server_process_t> server) {
  server->send_signal(SIGINT);
  const test_support::child_result_t res = server->finish();
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code) << res.err;
  return e2e::without_secret_warning(res.err);
}

// Waits up to 10 s for the stub's first request.
bool asked(const http_stub_t &stub) {
  for (int i = 0; i < 200 && stub.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !stub.requests().empty();
}

TEST(VersionCheck, RepliesOfTheUpdateService) {
  struct case_t {
    std::string reply;
    // The line logged, or empty for none.
    std::string logged;
  } cases[] = {
      {R"js({"status":"need_update","last_version":"9.9.9","link_changelog":"http://127.0.0.1/c"})js",
       "A newer version of the Quillmoor server is available: 9.9.9. You can read the changelog at "
       "<http://127.0.0.1/c>."},
      {R"js({"status":"ok"})js", ""},
      {R"js({"status":"error","error":"down"})js",
       "Problem when checking for new versions of Quillmoor: 127.0.0.1 returned an invalid result."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.reply);
    http_stub_t service(
        [&](const http_stub_request_t &) { return http_stub_t::response(200, "application/json", c.reply); });
    const e2e::update_service_override_t setting(service.url(""));
    const e2e::server_dir_t dir({"--initial-password", "pw"});
    std::unique_ptr<e2e::server_process_t> server = dir.start();
    ASSERT_TRUE(asked(service));
    const http_stub_request_t request = service.requests().at(0);
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/update_for/" QUILLMOOR_VERSION, request.target);
    EXPECT_EQ("Quillmoor/" QUILLMOOR_VERSION, request.header("User-Agent"));
    if (!c.logged.empty()) {
      EXPECT_TRUE(dir.wait_for_log(c.logged));
    } else {
      // Time for a line to come, had there been one.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string err = stop(std::move(server));
    // A warning goes to the standard error as well.
    EXPECT_EQ(c.logged.rfind("Problem", 0) == 0 ? "warn: " + c.logged + "\n" : "", err);
    const std::string log = e2e::read_file(dir.path() + "/log_file");
    for (const char *line : {"A newer version", "Problem when checking"}) {
      const size_t n = c.logged.rfind(line, 0) == 0 ? 1 : 0;
      size_t found = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
      EXPECT_EQ(n, found) << line << "\n" << log;
    }
  }
}

TEST(VersionCheck, AServiceOutOfReach) {
  const e2e::update_service_override_t setting("http://127.0.0.1:1");
  const e2e::server_dir_t dir({"--initial-password", "pw"});
  std::unique_ptr<e2e::server_process_t> server = dir.start();
  const std::string warning = "Problem when checking for new versions of Quillmoor: HTTP request to 127.0.0.1 failed.";
  EXPECT_TRUE(dir.wait_for_log(warning));
  EXPECT_EQ("warn: " + warning + "\n", stop(std::move(server)));
}

TEST(VersionCheck, NoCheckWhenTurnedOffOrFromAProxy) {
  http_stub_t service(
      [](const http_stub_request_t &) { return http_stub_t::response(200, "application/json", "{\"status\":\"ok\"}"); });
  const e2e::update_service_override_t setting(service.url(""));
  const e2e::server_dir_t dir({"--initial-password", "pw"});
  std::unique_ptr<e2e::server_process_t> server = dir.start({}, {"--no-update-check"});
  {
    test_support::temp_dir_t tmp;
    e2e::server_process_t proxy({"proxy", "-j", dir.join_target(), "--port-offset",
                                 std::to_string(e2e::free_port_offset()), "--initial-password", "pw", "--log-file",
                                 tmp.path() + "/proxy.log"});
    ASSERT_TRUE(proxy.wait_for_line("Proxy ready, ")) << proxy.finish().err;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    proxy.send_signal(SIGINT);
    proxy.finish();
  }
  e2e::stop_cleanly(std::move(server));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace version_check_test
}  // namespace
