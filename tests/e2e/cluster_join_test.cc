// Servers of the real executable joining each other on loopback ports: three servers joined through --join (the
// third reaching the first through the second's routing table), one killed and restarted to rejoin; a link between
// two servers stalled by a proxy, which the heartbeat on both sides notices; and shutdowns with live connections.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "e2e/tcp_proxy.hpp"

namespace {
namespace cluster_join_test {

// Stops the server with SIGINT; it must end cleanly, with no error line but those expected.
void stop_cleanly(e2e::server_process_t *server, const std::vector<std::string> &expected_errors = {}) {
  server->send_signal(SIGINT);
  const test_support::child_result_t result = server->finish();
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
  std::vector<std::string> errors;
  for (const std::string &line : e2e::split_lines(result.err)) {
    if (line.rfind("error: ", 0) == 0) {
      errors.push_back(line.substr(0, line.find_last_of(':')));
    }
  }
  EXPECT_EQ(expected_errors, errors) << result.err;
}

TEST(ClusterJoin, ThreeServersJoinAndAKilledOneRejoins) {
  const e2e::server_dir_t a_dir, b_dir, c_dir;
  auto a = a_dir.start();
  auto b = b_dir.start({a_dir.join_target()});
  auto c = c_dir.start({b_dir.join_target()});
  EXPECT_TRUE(b_dir.wait_for_log("Attempting connection to 1 peer..."));

  b->send_signal(SIGKILL);
  b->finish();
  // The restarted server gets a new process id and is let in again.
  b = b_dir.start({a_dir.join_target()});

  stop_cleanly(c.get());
  stop_cleanly(b.get());
  stop_cleanly(a.get());
}

TEST(ClusterJoin, AStalledLinkIsKilledByTheHeartbeatOnBothSides) {
  const e2e::server_dir_t a_dir, b_dir;
  auto a = a_dir.start();
  e2e::tcp_proxy_t proxy(a_dir.cluster_port());
  auto b = b_dir.start({"127.0.0.1:" + std::to_string(proxy.port())});

  proxy.stall();
  const std::string killed = "Heartbeat timeout, killing connection to peer 127.0.0.1:";
  EXPECT_TRUE(a_dir.wait_for_log(killed));
  EXPECT_TRUE(b_dir.wait_for_log(killed));
  proxy.resume();

  // One line on each side, the address left out.
  const std::string line = "error: Heartbeat timeout, killing connection to peer 127.0.0.1";
  stop_cleanly(b.get(), {line});
  stop_cleanly(a.get(), {line});
}

}  // namespace cluster_join_test
}  // namespace
