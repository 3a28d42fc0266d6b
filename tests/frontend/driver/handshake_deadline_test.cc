// The deadline of a driver handshake: a client that sends nothing, stops halfway, or drips its bytes so that no
// single read waits long, has its handshake ended at the deadline of the whole handshake, with one log line that
// names its address.
#include "frontend/driver/handshake.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/login_backoff.hpp"
#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "io/network/loopback_pair.hpp"
#include "io/network/network_errors.hpp"
#include "query/ql2.pb.h"
#include "runtime/coroutines.hpp"
#include "support/captured_log.hpp"

namespace driver_test {
namespace {
namespace handshake_deadline_test {

constexpr int64_t short_deadline_ms = 300;

// Sends one byte of the text every 20 ms from a coroutine of its own, until stopped or the text is used up.
class dripping_client_t {
 public:
  dripping_client_t(linux_tcp_conn_t *conn, const std::string &text) {
    coro_t::spawn_sometime([this, conn, text]() {
      try {
        for (char c : text) {
          sleep_interruptible(20, &stop_);
          conn->write(&c, 1, &stop_);
        }
      } catch (const interrupted_exc_t &) {
      } catch (const tcp_conn_write_closed_exc_t &) {
      }
      ended_.pulse();
    });
  }
  ~dripping_client_t() {
    stop_.pulse();
    ended_.wait_lazily_unordered();
  }

 private:
  cond_t stop_;
  cond_t ended_;
};

TEST(DriverHandshakeDeadlineTest, AHandshakeNotDoneByTheDeadlineEnds) {
  struct case_t {
    const char *name;
    std::string sent;
    // Sent a byte at a time after `sent`.
    std::string dripped;
    // The version kept, 0 before the magic was read.
    int32_t version;
  };
  const std::vector<case_t> cases = {
      {"a silent client", "", "", 0},
      {"a client silent after the JSON handshake's magic", le32(VersionDummy::V1_0), "", 10},
      {"a client silent inside its key", le32(VersionDummy::V0_4) + le32(10) + "abc", "", 4},
      {"a client that drips its first message", le32(VersionDummy::V1_0),
       R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":")" + std::string(200, 'x'),
       10},
  };
  on_serving_thread([&]() {
    test_context_t context;
    test_support::captured_log_t log;
    auth::login_backoff_t login_backoff;
    const ip_and_port_t peer(ip_address_t("127.0.0.1"), port_t(4242));
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<linux_tcp_conn_t> client, server;
      network_test::make_loopback_pair(&client, &server);
      cond_t never;
      client->write(c.sent.data(), c.sent.size(), &never);
      dripping_client_t drip(client.get(), c.dripped);
      int32_t version = -1;
      const ticks_t start = get_ticks();
      EXPECT_THROW(client_protocol::perform_handshake(server.get(), peer, context.context.get_auth_watchable().get(),
                                                      &login_backoff, short_deadline_ms, &version, &never),
                   tcp_conn_read_closed_exc_t);
      EXPECT_GE(get_ticks() - start, short_deadline_ms * 1000000);
      EXPECT_EQ(c.version, version);
    }
    // The cases come one right after the other: the first is logged, the others are held back.
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(log_level_info, log.lines[0].first);
    EXPECT_NE(std::string::npos,
              log.lines[0].second.find("Closed a driver connection from 127.0.0.1:4242: its handshake did not finish "
                                       "within 300 ms."))
        << log.lines[0].second;
  });
}

}  // namespace handshake_deadline_test
}  // namespace
}  // namespace driver_test
