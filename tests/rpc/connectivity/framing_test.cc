// Messages after the handshake, as a fake peer sends and reads them: tags and bodies both ways, heartbeats that
// reach no handler, and bad messages (an unknown tag, a body that cannot be read, garbage from any byte of a
// message on), each of which closes that connection alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/connectivity/cluster_test_node.hpp"

namespace {
namespace framing_test {

using cluster_test::fake_peer_t;
using cluster_test::hello_fields_t;
using cluster_test::peer_id_from_bytes;
using cluster_test::pool_log_capture_t;
using cluster_test::test_node_t;
using cluster_test::wait_for_peer;

// A handshaken fake peer of the node.
struct connected_peer_t {
  explicit connected_peer_t(test_node_t *node) : peer(node->run->get_port()) {
    peer.handshake(fields);
    id = peer_id_from_bytes(fields.peer_id);
    wait_for_peer(&node->cluster, id);
  }
  hello_fields_t fields;
  fake_peer_t peer;
  peer_id_t id;
};

// The test handler's message: its tag, a varint length and the bytes.
std::string test_message(const std::string &body) {
  return std::string(1, static_cast<char>(cluster_test::test_tag)) + std::string(1, static_cast<char>(body.size())) +
         body;
}

TEST(ClusterFraming, MessagesGoBothWaysAndHeartbeatsReachNoHandler) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        node.start();
        connected_peer_t fake(&node);
        fake.peer.send("H" + test_message("first") + "HH" + test_message("second") + "H");
        node.handler.wait_for(2);
        ASSERT_EQ(2u, node.handler.received.size());
        EXPECT_EQ(fake.id, node.handler.received[0].first);
        EXPECT_EQ("first", node.handler.received[0].second);
        EXPECT_EQ("second", node.handler.received[1].second);

        auto_drainer_t::lock_t keepalive;
        connectivity_cluster_t::connection_t *connection = node.cluster.get_connection(fake.id, &keepalive);
        ASSERT_NE(nullptr, connection);
        cluster_test::body_writer_t writer("to the peer");
        node.cluster.send_message(connection, keepalive, cluster_test::test_tag, &writer);
        EXPECT_EQ(test_message("to the peer"), fake.peer.read(test_message("to the peer").size()));
      },
      1);
}

struct bad_message_case_t {
  const char *name;
  std::string bytes;
  // Whether the peer closes its side after the bytes (otherwise the node must close on its own).
  bool peer_closes;
  std::vector<std::string> warnings;
};

TEST(ClusterFraming, ABadMessageClosesItsConnectionWithOneLine) {
  const std::vector<bad_message_case_t> cases = {
      {"unknown tag", "Z", false,
       {"Got a message for an unfamiliar tag. Apparently we aren't compatible with the cluster on the other end."}},
      {"body that fails to read",
       std::string(1, static_cast<char>(cluster_test::test_tag)) + std::string(10, '\xff'), false,
       {"Received invalid data on a cluster connection. Disconnecting."}},
      {"body declaring more than the cap",
       std::string(1, static_cast<char>(cluster_test::test_tag)) + "\x81\x80\x80\x80\x01", false,
       {"Received invalid data on a cluster connection. Disconnecting."}},
      // The peer went away: nothing to report.
      {"body cut short by the peer", test_message("whole body").substr(0, 5), true, {}},
  };
  run_in_thread_pool(
      [&] {
        for (const bad_message_case_t &c : cases) {
          SCOPED_TRACE(c.name);
          pool_log_capture_t log;
          test_node_t node;
          node.start();
          connected_peer_t fake(&node);
          connected_peer_t bystander(&node);
          fake.peer.send(c.bytes);
          if (c.peer_closes) {
            fake.peer.close_write();
          }
          fake.peer.read_to_end();
          wait_for_peer(&node.cluster, fake.id, false);
          EXPECT_EQ(c.warnings, log.lines(log_level_warn));
          // The other connection goes on.
          bystander.peer.send(test_message("still here"));
          node.handler.wait_for(1);
          EXPECT_EQ(bystander.id, node.handler.received[0].first);
        }
      },
      1);
}

TEST(ClusterFraming, GarbageFromAnyByteOfAMessageOnIsDisconnected) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        node.start();
        const std::string good = test_message("hello");
        // Once the tag and the length are in, the body is made up of whatever follows.
        std::vector<std::string> expected;
        for (size_t cut = 0; cut <= good.size(); ++cut) {
          SCOPED_TRACE(cut);
          connected_peer_t fake(&node);
          fake.peer.send(good.substr(0, cut) + std::string(40, '\xff'));
          fake.peer.read_to_end();
          wait_for_peer(&node.cluster, fake.id, false);
          if (cut >= 2) {
            expected.push_back(good.substr(2, cut - 2) + std::string(good.size() - cut, '\xff'));
          }
        }
        // The node still takes connections.
        connected_peer_t last(&node);
        last.peer.send(test_message("after"));
        expected.push_back("after");
        node.handler.wait_for(expected.size());
        std::vector<std::string> received;
        for (const auto &message : node.handler.received) {
          received.push_back(message.second);
        }
        EXPECT_EQ(expected, received);
      },
      1);
}

}  // namespace framing_test
}  // namespace
