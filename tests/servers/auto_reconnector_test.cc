// Automatic reconnection over real cluster runs on loopback: a lost server is retried only once both the
// connection and the configuration client's entry are gone, and reconnected when it listens again; proxies, a
// timeout of 0 and a server already back under a new peer make no attempt; going away ends sleeping loops. The
// configuration client's maps are filled by the test; the attempts are counted by a listener on the lost server's
// port.

#include "servers/auto_reconnector.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "io/network/tcp_listener.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace auto_reconnector_test {

using cluster_test::pool_log_capture_t;
using rpc_test::test_node_t;
using rpc_test::wait_for_count;
using rpc_test::wait_for_peer;

constexpr int32_t a_day_ms = 24 * 60 * 60 * 1000;
// How long a test watches for attempts that must not come.
constexpr int64_t quiet_ms = 500;

void stay_quiet() {
  cond_t never;
  sleep_interruptible(quiet_ms, &never);
}

// Counts the connection attempts that reach a port, refusing each (the attempting side logs its failures, which
// the tests keep out of their output).
class attempt_counter_t {
 public:
  explicit attempt_counter_t(int port)
      : listener_({ip_address_t("127.0.0.1")}, port,
                  [this](std::unique_ptr<linux_tcp_conn_descriptor_t> &) { count.set_value(++seen_); }) {
    guarantee(listener_.begin_listening(), "the lost server's port could not be taken");
  }
  size_t seen() const { return seen_; }

  watchable_variable_t<size_t> count{0};

 private:
  size_t seen_ = 0;
  linux_nonthrowing_tcp_listener_t listener_;
};

// Node a, which reconnects, and node b, joined to it and listed by a's configuration client until the test takes
// it away.
struct pair_t {
  explicit pair_t(bool b_is_a_proxy = false) {
    if (b_is_a_proxy)
      b.server_id = server_id_t::generate_proxy_id();
    a.start();
    b.start();
    b_port = b.run->get_port();
    a.join(b);
    wait_for_peer(&a.cluster, b.cluster.get_me());
    list_b(b.cluster.get_me());
  }
  ~pair_t() { reconnector.reset(); }

  void make_reconnector(int32_t give_up_ms) {
    reconnector.emplace(&a.cluster, a.run.get(), &peer_to_server, &server_to_peer, 0, give_up_ms);
  }
  void list_b(const peer_id_t &peer) {
    peer_to_server.set_key(peer, b.server_id);
    server_to_peer.set_key(b.server_id, peer);
  }
  void unlist_b(const peer_id_t &peer) {
    peer_to_server.delete_key(peer);
    server_to_peer.delete_key(b.server_id);
  }
  // b stops listening and a sees its connection go.
  void lose_b() {
    b.run.reset();
    wait_for_peer(&a.cluster, b.cluster.get_me(), false);
  }
  void restart_b() {
    std::unique_ptr<watchable_t<int64_t>> view = b.heartbeat_timeout.get_watchable();
    b.run = std::make_unique<connectivity_cluster_t::run_t>(
        &b.cluster, b.server_id, std::set<ip_address_t>{ip_address_t("127.0.0.1")}, peer_address_t(), 0, b_port, 0,
        view.get(), []() { return false; });
  }

  test_node_t a, b;
  int b_port = 0;
  watchable_map_var_t<peer_id_t, server_id_t> peer_to_server;
  watchable_map_var_t<server_id_t, peer_id_t> server_to_peer;
  std::optional<auto_reconnector_t> reconnector;
};

TEST(AutoReconnectorTest, ALostServerIsRetriedOnceTheClientDropsItAndReconnectedWhenBack) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        pair_t p;
        p.make_reconnector(a_day_ms);
        p.lose_b();
        {
          attempt_counter_t attempts(p.b_port);
          // The client still lists b: no attempt yet.
          stay_quiet();
          EXPECT_EQ(0u, attempts.seen());
          p.unlist_b(p.b.cluster.get_me());
          wait_for_count(&attempts.count, 4, "the reconnect attempts");
        }
        p.restart_b();
        wait_for_peer(&p.a.cluster, p.b.cluster.get_me());
      },
      1);
}

TEST(AutoReconnectorTest, NoAttemptForAProxyAZeroTimeoutOrAServerAlreadyBack) {
  enum class case_t { proxy, zero_timeout, already_back };
  for (case_t c : {case_t::proxy, case_t::zero_timeout, case_t::already_back}) {
    SCOPED_TRACE(static_cast<int>(c));
    run_in_thread_pool(
        [c] {
          pool_log_capture_t log;
          pair_t p(c == case_t::proxy);
          p.make_reconnector(c == case_t::zero_timeout ? 0 : a_day_ms);
          p.lose_b();
          attempt_counter_t attempts(p.b_port);
          const peer_id_t new_peer(generate_uuid());
          p.unlist_b(p.b.cluster.get_me());
          if (c == case_t::already_back) {
            // Back under a new peer before the queued loop starts.
            p.list_b(new_peer);
          }
          stay_quiet();
          EXPECT_EQ(0u, attempts.seen());
          if (c == case_t::already_back) {
            // The loop that found it watches it under the new peer, whose loss starts a new loop.
            p.unlist_b(new_peer);
            wait_for_count(&attempts.count, 2, "the attempts after the new peer's loss");
          }
        },
        1);
  }
}

TEST(AutoReconnectorTest, GoingAwayEndsLoopsThatSleep) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        pair_t p;
        p.make_reconnector(a_day_ms);
        p.lose_b();
        attempt_counter_t attempts(p.b_port);
        p.unlist_b(p.b.cluster.get_me());
        wait_for_count(&attempts.count, 4, "the reconnect attempts");
        p.reconnector.reset();
        const size_t at_reset = attempts.seen();
        stay_quiet();
        // An attempt started just before may still arrive; no new one starts.
        EXPECT_LE(attempts.seen(), at_reset + 1);
      },
      1);
}

}  // namespace auto_reconnector_test
}  // namespace
