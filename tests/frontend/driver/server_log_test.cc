// The driver port's own log line that clients can cause, for a connection that ends with an unexpected exception,
// is limited: the first is written, and those after it within the minute are not.
#include <gtest/gtest.h>

#include <string>

#include "frontend/driver/login_test_util.hpp"
#include "frontend/driver/server.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "query/ql2.pb.h"
#include "support/captured_log.hpp"

namespace driver_test {
namespace {
namespace server_log_test {

TEST(DriverServerLogTest, ConnectionsEndingUnexpectedlyLogOneLineAMinute) {
  with_server([](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    fixture->handler.failing = {1};
    for (int i = 0; i < 3; ++i) {
      driver_client_t client(fixture->port());
      admin_login(&client, VersionDummy::V1_0);
      client.send_query(1, "[1,1]");
      client.read_frame();
      EXPECT_TRUE(client.server_closed()) << i;
    }
    fixture->server.reset();
    ASSERT_EQ(1u, log.lines.size()) << log.lines.back().second;
    EXPECT_EQ(log_level_error, log.lines[0].first);
    EXPECT_NE(std::string::npos, log.lines[0].second.find("Unexpected exception in client handler: boom"))
        << log.lines[0].second;
  });
}

}  // namespace server_log_test
}  // namespace
}  // namespace driver_test
