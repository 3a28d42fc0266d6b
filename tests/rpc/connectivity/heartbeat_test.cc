// The heartbeat of a connection: a silent peer gets heartbeats and is then killed with one line; the counting of
// silent ticks, tick by tick, as the timeout rises and falls; and timeouts below the least one followed.

#include "rpc/connectivity/heartbeat.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/connectivity/cluster_test_node.hpp"

namespace {
namespace heartbeat_test {

using cluster_test::fake_peer_t;
using cluster_test::hello_fields_t;
using cluster_test::peer_id_from_bytes;
using cluster_test::pool_log_capture_t;
using cluster_test::test_node_t;
using cluster_test::wait_for_peer;

TEST(ClusterHeartbeat, ASilentPeerGetsHeartbeatsAndIsThenKilled) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node(2000);
        node.start();
        fake_peer_t peer(node.run->get_port());
        hello_fields_t fields;
        peer.handshake(fields);
        const peer_id_t id = peer_id_from_bytes(fields.peer_id);
        wait_for_peer(&node.cluster, id);
        // Nothing but heartbeats goes out, and then the connection is closed.
        const std::string rest = peer.read_to_end();
        EXPECT_FALSE(rest.empty());
        EXPECT_EQ(std::string(rest.size(), 'H'), rest);
        wait_for_peer(&node.cluster, id, false);
        const std::vector<std::string> errors = log.lines(log_level_error);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find("Heartbeat timeout, killing connection to peer 127.0.0.1:"));
      },
      1);
}

// A heartbeat manager of its own on a connection to a fake peer, ticked by hand; the node's own manager ticks too
// rarely to matter.
class hand_ticked_t {
 public:
  hand_ticked_t() : node(int64_t{1} << 40), peer((node.start(), node.run->get_port())) {
    peer.handshake(fields);
    id = peer_id_from_bytes(fields.peer_id);
    wait_for_peer(&node.cluster, id);
    connection = node.cluster.get_connection(id, &keepalive);
    guarantee(connection != nullptr);
  }

  bool connected() {
    auto_drainer_t::lock_t lock;
    return node.cluster.get_connection(id, &lock) != nullptr;
  }

  // Runs the body on the connection's thread with a manager following the timeout variable there.
  template <class body_t>
  void with_manager(int64_t timeout_ms, const body_t &body) {
    on_thread_t thread_switcher(0);
    watchable_variable_t<int64_t> timeout(timeout_ms);
    auto_drainer_t::lock_t connection_lock;
    connectivity_cluster_t::connection_t *here = node.cluster.get_connection(id, &connection_lock);
    guarantee(here == connection);
    connectivity_cluster_t::heartbeat_manager_t manager(connection, "the peer", connection_lock,
                                                        timeout.get_watchable());
    body(&manager, &timeout);
  }

  test_node_t node;
  hello_fields_t fields;
  fake_peer_t peer;
  peer_id_t id;
  auto_drainer_t::lock_t keepalive;
  connectivity_cluster_t::connection_t *connection;
};

void ring(connectivity_cluster_t::heartbeat_manager_t *manager, int times) {
  for (int i = 0; i < times; ++i) {
    manager->on_ring();
  }
}

TEST(ClusterHeartbeat, SixSilentTicksAreBorneAndTheSeventhKills) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        hand_ticked_t t;
        t.with_manager(10000, [&](connectivity_cluster_t::heartbeat_manager_t *manager, watchable_variable_t<int64_t> *) {
          // A read resets the count: five, a read, six more.
          ring(manager, 5);
          manager->keepalive_read();
          ring(manager, 7);
          EXPECT_TRUE(t.connected());
          EXPECT_TRUE(log.lines(log_level_error).empty());
          ring(manager, 1);
          // More ticks after the kill add nothing.
          ring(manager, 3);
        });
        t.peer.read_to_end();
        wait_for_peer(&t.node.cluster, t.id, false);
        EXPECT_EQ(std::vector<std::string>{"Heartbeat timeout, killing connection to peer the peer"},
                  log.lines(log_level_error));
      },
      1);
}

TEST(ClusterHeartbeat, IdleTicksSendEveryOtherHeartbeat) {
  run_in_thread_pool(
      [] {
        hand_ticked_t t;
        t.with_manager(10000, [&](connectivity_cluster_t::heartbeat_manager_t *manager, watchable_variable_t<int64_t> *) {
          // The first tick sends; its write suppresses the next one; the third sends again.
          ring(manager, 1);
          EXPECT_EQ("H", t.peer.read(1));
          ring(manager, 2);
          EXPECT_EQ("H", t.peer.read(1));
          // Something else sent during a tick also suppresses the heartbeat of the next.
          manager->keepalive_write();
          ring(manager, 1);
          ring(manager, 1);
          EXPECT_EQ("H", t.peer.read(1));
        });
      },
      1);
}

TEST(ClusterHeartbeat, ALowerTimeoutGrantsTicksAndAHigherOneResetsTheCount) {
  struct timeout_case_t {
    const char *name;
    int64_t first_ms;
    int64_t second_ms;
    // Silent ticks borne after the change before the one that kills.
    int borne;
  };
  const std::vector<timeout_case_t> cases = {
      // Timeouts long enough that the manager's own timer never rings during the test. 5e7 / 1e7 = 5 ticks
      // granted, then the usual six.
      {"lowered", 50000000, 10000000, 11},
      {"raised", 10000000, 50000000, 6},
      // Below the least timeout followed: counted as 2000, without dividing by the value.
      {"lowered to zero", 10000, 0, 11},
      {"lowered below zero", 10000, -7, 11},
      {"lowered below the least", 10000, 1, 11},
  };
  run_in_thread_pool(
      [&] {
        for (const timeout_case_t &c : cases) {
          SCOPED_TRACE(c.name);
          hand_ticked_t t;
          t.with_manager(c.first_ms,
                         [&](connectivity_cluster_t::heartbeat_manager_t *manager, watchable_variable_t<int64_t> *timeout) {
                           ring(manager, 4);
                           timeout->set_value(c.second_ms);
                           ring(manager, c.borne);
                           EXPECT_TRUE(t.connected());
                           ring(manager, 1);
                         });
          wait_for_peer(&t.node.cluster, t.id, false);
        }
      },
      1);
}

}  // namespace heartbeat_test
}  // namespace
