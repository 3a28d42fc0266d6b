// The connection manager over loopback ports: the loopback connection of a run, joins between two and three
// managers (also through a peer's routing table), joining oneself, messages between managers and to oneself, and
// what a peer that goes away leaves behind.

#include "rpc/connectivity/cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "perfmon/core.hpp"
#include "rpc/connectivity/cluster_test_node.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace connectivity_cluster_test {

using cluster_test::body_writer_t;
using cluster_test::recording_handler_t;
using cluster_test::test_node_t;
using cluster_test::wait_for_peer;

// Whether every thread's map holds exactly these peers.
bool every_thread_holds(connectivity_cluster_t *cluster, std::set<peer_id_t> peers) {
  bool all = true;
  for (int i = 0; i < get_thread_count(); ++i) {
    // The coroutine moves to thread i and returns when the switcher leaves scope at the end of the
    // round, so get_connections() below reads that thread's own map.
    on_thread_t thread_switcher(static_cast<threadnum_t>(i));
    std::set<peer_id_t> seen;
    for (const auto &entry : cluster->get_connections()->get_all()) {
      seen.insert(entry.first);
    }
    // The sets must be equal, so a surplus peer fails as much as a missing one, and an empty set
    // asks for empty maps. This looks once and does not wait; callers first wait for whatever is
    // still on its way.
    all = all && seen == peers;
  }
  return all;
}

// Looks the peer up in the calling thread's map and holds the lock it gets until the send has
// returned. With no connection the ASSERT leaves only this function, so the caller goes on and a
// later wait_for runs to its time limit.
void send_body(connectivity_cluster_t *cluster, const peer_id_t &peer, const std::string &body) {
  auto_drainer_t::lock_t keepalive;
  connectivity_cluster_t::connection_t *connection = cluster->get_connection(peer, &keepalive);
  ASSERT_NE(nullptr, connection);
  body_writer_t writer(body);
  cluster->send_message(connection, keepalive, cluster_test::test_tag, &writer);
}

TEST(ConnectivityCluster, TheLoopbackConnectionLivesAsLongAsTheRunAndDeliversAtOnce) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        recording_handler_t &handler = node.handler;
        EXPECT_TRUE(every_thread_holds(&node.cluster, {}));
        node.start();
        const peer_id_t me = node.cluster.get_me();
        // No wait is needed: the node's own entry must be on every thread by the time start()
        // returns.
        EXPECT_TRUE(every_thread_holds(&node.cluster, {me}));

        auto_drainer_t::lock_t keepalive;
        connectivity_cluster_t::connection_t *self = node.cluster.get_connection(me, &keepalive);
        ASSERT_NE(nullptr, self);
        EXPECT_TRUE(self->is_loopback());
        EXPECT_EQ(node.server_id, self->get_server_id());
        ASSERT_EQ(1u, self->get_peer_address().hosts().size());
        EXPECT_EQ(node.run->get_port(), self->get_peer_address().hosts().begin()->port().value());
        EXPECT_EQ(self->get_peer_address().hosts(), node.run->get_canonical_addresses());

        // The handler is called before the send returns, with the body's bytes.
        body_writer_t writer("to myself");
        node.cluster.send_message(self, keepalive, cluster_test::test_tag, &writer);
        EXPECT_EQ(1, handler.loopback_deliveries);
        // The delivery counter rises inside on_local_message and can be checked at once, but the
        // body is recorded by a coroutine spawned for later, so reading received needs this wait.
        handler.wait_for(1);
        EXPECT_EQ(me, handler.received[0].first);
        EXPECT_EQ("to myself", handler.received[0].second);

        // A stranger is not there, and the out-parameter stays as it was.
        auto_drainer_t::lock_t untouched;
        EXPECT_EQ(nullptr, node.cluster.get_connection(peer_id_t(generate_uuid()), &untouched));
        EXPECT_FALSE(untouched.has_lock());
        EXPECT_TRUE(test_support::stops_with([self] { self->kill_connection(); }, "Attempted to kill connection to myself."));

        // The lock keeps the connection alive, so it is given back before the run is torn down.
        // The pointer self must not be used from here on.
        keepalive.reset();
        node.run.reset();
        EXPECT_TRUE(every_thread_holds(&node.cluster, {}));
      },
      2);
}

TEST(ConnectivityCluster, TwoManagersJoinAndExchangeMessagesBothWays) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        recording_handler_t &handler_a = a.handler, &handler_b = b.handler;
        a.start();
        b.start();
        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        wait_for_peer(&b.cluster, a.cluster.get_me());
        // wait_for_peer looks only at the calling thread's map; this checks the other threads too,
        // and that nobody else is in there.
        EXPECT_TRUE(every_thread_holds(&a.cluster, {a.cluster.get_me(), b.cluster.get_me()}));
        EXPECT_TRUE(every_thread_holds(&b.cluster, {a.cluster.get_me(), b.cluster.get_me()}));

        auto_drainer_t::lock_t keepalive;
        connectivity_cluster_t::connection_t *to_b = a.cluster.get_connection(b.cluster.get_me(), &keepalive);
        ASSERT_NE(nullptr, to_b);
        EXPECT_FALSE(to_b->is_loopback());
        EXPECT_EQ(b.server_id, to_b->get_server_id());
        // Given back here so that it does not hold a's connection to b when b stops further down.
        keepalive.reset();

        send_body(&a.cluster, b.cluster.get_me(), "from a");
        send_body(&b.cluster, a.cluster.get_me(), "from b");
        handler_b.wait_for(1);
        handler_a.wait_for(1);
        EXPECT_EQ(a.cluster.get_me(), handler_b.received[0].first);
        EXPECT_EQ("from a", handler_b.received[0].second);
        EXPECT_EQ(b.cluster.get_me(), handler_a.received[0].first);
        EXPECT_EQ("from b", handler_a.received[0].second);
        EXPECT_EQ(0, handler_a.loopback_deliveries);

        // A second join to a connected peer adds nothing.
        a.join(b);
        b.join(a);
        send_body(&a.cluster, b.cluster.get_me(), "still one");
        // The count runs over the whole test: "from a" was the first message, so this one makes
        // two.
        handler_b.wait_for(2);
        EXPECT_TRUE(every_thread_holds(&b.cluster, {a.cluster.get_me(), b.cluster.get_me()}));

        // When b stops, a forgets it, and sends to it are dropped.
        b.run.reset();
        wait_for_peer(&a.cluster, b.cluster.get_me(), false);
        EXPECT_TRUE(every_thread_holds(&a.cluster, {a.cluster.get_me()}));
        auto_drainer_t::lock_t gone;
        EXPECT_EQ(nullptr, a.cluster.get_connection(b.cluster.get_me(), &gone));
      },
      2);
}

TEST(ConnectivityCluster, ConcurrentLargeMessagesArriveWhole) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        cluster_test::start_joined(&a, &b);
        recording_handler_t &handler_b = b.handler;

        // Bodies far larger than a write buffer, from coroutines on every thread at once.
        std::vector<std::string> bodies;
        // With a thread count of 3 this makes six bodies, from 300000 times 'a' to 300005 times
        // 'f'. One letter per body means that pieces of two messages mixed together would show,
        // and the different lengths would show a body cut short.
        for (int i = 0; i < get_thread_count() * 2; ++i) {
          bodies.push_back(std::string(300000 + i, static_cast<char>('a' + i)));
        }
        // pmap returns once all its coroutines are done, so capturing bodies by reference is
        // sound. The modulo puts two senders on each thread.
        pmap(static_cast<int64_t>(bodies.size()), [&](int64_t i) {
          on_thread_t thread_switcher(static_cast<threadnum_t>(i % get_thread_count()));
          send_body(&a.cluster, b.cluster.get_me(), bodies[i]);
        });
        handler_b.wait_for(bodies.size());
        std::vector<std::string> received;
        for (const auto &message : handler_b.received) {
          received.push_back(message.second);
        }
        // Messages from different coroutines may arrive in any order. The bodies were made in
        // ascending order of their letter, so sorting what arrived is enough to compare the two.
        std::sort(received.begin(), received.end());
        EXPECT_EQ(bodies, received);
      },
      3);
}

TEST(ConnectivityCluster, PeersLearnOfEachOtherThroughRoutingTables) {
  run_in_thread_pool(
      [] {
        test_node_t a, b, c;
        a.start();
        b.start();
        c.start();
        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        // c only knows b; b's routing table leads it to a.
        c.join(b);
        // Nobody calls join between a and c, so this connection can only come from an address that
        // b passed on.
        wait_for_peer(&c.cluster, a.cluster.get_me());
        wait_for_peer(&a.cluster, c.cluster.get_me());
        const std::set<peer_id_t> all = {a.cluster.get_me(), b.cluster.get_me(), c.cluster.get_me()};
        // The two ends of a connection register it each in its own time, so b's view of c is
        // waited for as well before the checks below, which do not wait.
        wait_for_peer(&b.cluster, c.cluster.get_me());
        EXPECT_TRUE(every_thread_holds(&a.cluster, all));
        EXPECT_TRUE(every_thread_holds(&b.cluster, all));
        EXPECT_TRUE(every_thread_holds(&c.cluster, all));
      },
      2);
}

TEST(ConnectivityCluster, JoiningItselfAddsNoConnection) {
  run_in_thread_pool(
      [] {
        // Declared before the nodes, so it is there when they start and is destroyed after them.
        cluster_test::pool_log_capture_t log;
        test_node_t a, b;
        a.start();
        b.start();
        a.join(a);
        // b's connection is made after a's attempt at itself, so once b is there the attempt has ended.
        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        EXPECT_TRUE(every_thread_holds(&a.cluster, {a.cluster.get_me(), b.cluster.get_me()}));
        // The attempt at itself has to end quietly: it is an ordinary case, not one to warn about.
        EXPECT_TRUE(log.lines(log_level_warn).empty());
        EXPECT_TRUE(log.lines(log_level_error).empty());
      },
      2);
}

TEST(ConnectivityCluster, TwoManagersJoiningEachOtherAtOnceKeepOneConnection) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        recording_handler_t &handler_b = b.handler;
        a.start();
        b.start();
        a.join(b);
        // There is no wait between the two joins, so the attempts from both sides can overlap.
        b.join(a);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        wait_for_peer(&b.cluster, a.cluster.get_me());
        // The surviving connection carries messages; the other one never registered.
        send_body(&a.cluster, b.cluster.get_me(), "one");
        handler_b.wait_for(1);
        EXPECT_EQ(1u, handler_b.received.size());
      },
      2);
}

TEST(ConnectivityCluster, EveryConnectionHasItsStatisticsUnderThePeerId) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        cluster_test::start_joined(&a, &b);
        const ql::datum_t stats = perfmon_get_stats().get_field("connectivity");
        for (const peer_id_t &peer : {a.cluster.get_me(), b.cluster.get_me()}) {
          // With NOTHROW a missing field gives an empty datum, so a missing peer fails the ASSERT
          // below with its id instead of throwing.
          const ql::datum_t sent = stats.get_field(uuid_to_str(peer.get_uuid()).c_str(), ql::NOTHROW);
          ASSERT_TRUE(sent.has()) << uuid_to_str(peer.get_uuid());
          EXPECT_TRUE(sent.get_field("bytes_sent", ql::NOTHROW).get_field("per_sec", ql::NOTHROW).has());
        }
        b.run.reset();
        // a drops its connection to b in its own time after b's run has ended, so the statistics
        // are read again only after this wait.
        wait_for_peer(&a.cluster, b.cluster.get_me(), false);
        EXPECT_FALSE(perfmon_get_stats()
                         .get_field("connectivity")
                         .get_field(uuid_to_str(b.cluster.get_me().get_uuid()).c_str(), ql::NOTHROW)
                         .has());
      },
      1);
}

TEST(ConnectivityCluster, AJoinGoesOnToTheNextAddressWhenOneRefuses) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        a.start();
        b.start();
        // A bound port that accepts nothing, beside b's port; the closed one is tried first when it sorts first.
        linux_tcp_port_reservation_t closed_port({ip_address_t("127.0.0.1")}, 0);
        const peer_address_t both(std::set<host_and_port_t>{
            host_and_port_t("127.0.0.1", port_t(closed_port.get_port())),
            host_and_port_t("127.0.0.1", port_t(b.run->get_port()))});
        // Were the two entries to collapse into one, the join would have no next address to go on
        // to and the test would show nothing.
        ASSERT_EQ(2u, both.ips().size());
        a.run->join(both, 0);
        wait_for_peer(&a.cluster, b.cluster.get_me());
      },
      1);
}

}  // namespace connectivity_cluster_test
}  // namespace
