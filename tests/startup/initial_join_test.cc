// The initial join over managers on loopback ports: ready at the first connection to a listed peer, the server's
// own address dropped with its warning, and a listed peer that is reached only through another's routing table.

#include "startup/initial_join.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/network/tcp_listener.hpp"
#include "rpc/connectivity/cluster_test_node.hpp"

using cluster_test::pool_log_capture_t;
using cluster_test::test_node_t;
using cluster_test::wait_for_peer;

namespace {
namespace initial_join_test {

// Waits for the joiner's ready signal, but no longer than wait_limit_ms: the timer is passed as
// the interruptor, so a joiner that never becomes ready ends the wait instead of hanging the test.
void wait_until_ready(const initial_joiner_t &joiner) {
  signal_timer_t limit(cluster_test::wait_limit_ms);
  wait_interruptible(joiner.get_ready_signal(), &limit);
}

TEST(InitialJoin, IsReadyAtTheFirstConnectionToAListedPeer) {
  run_in_thread_pool(
      [] {
        // Declared before the nodes and the joiner, so it is destroyed after them and outlives
        // everything they might log.
        pool_log_capture_t log;
        test_node_t a, b;
        a.start();
        b.start();
        // Built after both nodes have started and destroyed before them, so the pointers it takes
        // into node a stay valid for its whole life.
        initial_joiner_t joiner(&a.cluster, a.run.get(), {b.address()}, 0, -1);
        wait_until_ready(joiner);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        EXPECT_EQ(1u, log.count(log_level_info, "Attempting connection to 1 peer..."));
        EXPECT_TRUE(log.lines(log_level_warn).empty());
      },
      1);
}

TEST(InitialJoin, TheServersOwnAddressIsDroppedWithAWarning) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t a, b;
        a.start();
        b.start();
        initial_joiner_t joiner(&a.cluster, a.run.get(), {a.address(), b.address()}, 0, -1);
        // Checked before any wait, so the warning has to be logged by the time the constructor
        // returns. Comparing the whole list also rules out a second warning.
        EXPECT_EQ(std::vector<std::string>{"Attempted to join self, peer ignored"}, log.lines(log_level_warn));
        wait_until_ready(joiner);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        // Two addresses were listed, yet the count is 1: the server's own address is taken out
        // before the peers are counted.
        EXPECT_EQ(1u, log.count(log_level_info, "Attempting connection to 1 peer..."));
      },
      1);
}

TEST(InitialJoin, WithOnlyItsOwnAddressListedItIsReadyWithoutDialling) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t a;
        a.start();
        initial_joiner_t joiner(&a.cluster, a.run.get(), {a.address()}, 0, -1);
        // No connection can ever arrive here, so ready has to come from the list being empty once
        // the own address is gone.
        wait_until_ready(joiner);
        EXPECT_EQ(1u, log.count(log_level_info, "Attempting connection to 0 peers..."));
        EXPECT_EQ(std::vector<std::string>{"Attempted to join self, peer ignored"}, log.lines(log_level_warn));
      },
      1);
}

TEST(InitialJoin, AGivenUpJoinNamesThePeersItNeverReached) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t a;
        a.start();
        // A bound port that accepts nothing.
        linux_tcp_port_reservation_t closed_port({ip_address_t("127.0.0.1")}, 0);
        // The port number is picked at run time, so it is read back from the reservation, which
        // must stay in scope while the joiner dials.
        const peer_address_t nowhere(
            std::set<host_and_port_t>{host_and_port_t("127.0.0.1", port_t(closed_port.get_port()))});
        // The overall time-out ends the dialling, and with it the wait for ready.
        initial_joiner_t joiner(&a.cluster, a.run.get(), {nowhere}, 0, 300);
        wait_until_ready(joiner);
        // The check follows ready at once, so the warning must already be logged when the signal
        // is seen.
        EXPECT_EQ(std::vector<std::string>{"We were unable to connect to the following peer, or the --join address "
                                           "does not match the peer's canonical address: 127.0.0.1:" +
                                           std::to_string(closed_port.get_port())},
                  log.lines(log_level_warn));
      },
      1);
}

}  // namespace initial_join_test
}  // namespace
