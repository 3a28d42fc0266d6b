// The handshake as a peer sees it on the wire: a fake peer reads the node's hello byte for byte, answers with hellos
// that differ from a good one in one field at a time and reads what the node logs and writes back; garbage from
// every byte position on; a second connection from a connected server; the cap on handshakes in progress; and the
// framing after the handshake (heartbeats, bad bodies, unknown tags).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "rpc/connectivity/cluster_test_node.hpp"

namespace {
namespace handshake_test {

using archive_test::le64;
using archive_test::uuid_bytes;
using cluster_test::fake_peer_t;
using cluster_test::hello_fields_t;
using cluster_test::pool_log_capture_t;
using cluster_test::test_node_t;
using cluster_test::u64_string;
using cluster_test::wait_for_peer;

std::string le16(uint16_t value) { return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

// A string as the archive writes it: the length in 7-bit groups, low group first, then the bytes.
std::string str(const std::string &s) {
  std::string out;
  size_t n = s.size();
  do {
    out.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
    n >>= 7;
  } while (n != 0);
  return out + s;
}

std::string own_addresses_bytes(const test_node_t &node) {
  return std::string(1, '\1') + str("127.0.0.1") + le16(static_cast<uint16_t>(node.run->get_port()));
}

// A connection to the port on 127.0.0.1 from the local address.
std::unique_ptr<linux_tcp_conn_t> connect_from(const char *local, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, local, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // A connect on the loopback interface is done at once, before the node accepts it.
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)));
  EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
  EXPECT_EQ(0, fcntl(fd, F_SETFL, O_NONBLOCK));
  return std::make_unique<linux_tcp_conn_t>(fd);
}

// The node's lines at the level with the fake peer's address replaced by "PEER".
std::vector<std::string> peer_lines(pool_log_capture_t *log, log_level_t level) {
  std::vector<std::string> out;
  for (const std::string &line : log->lines(level)) {
    out.push_back(std::regex_replace(line, std::regex("127\\.0\\.0\\.1:[0-9]+"), "PEER"));
  }
  return out;
}

TEST(ClusterHandshake, TheHelloTheResultAndTheRoutingTableAreByteExact) {
  run_in_thread_pool(
      [] {
        for (bool password : {false, true}) {
          test_node_t node;
          node.start(password);
          fake_peer_t peer(node.run->get_port());
          hello_fields_t fields;
          fields.password_flag = std::string(1, password ? '\1' : '\0');
          const std::string hello = peer.handshake(fields);
          const std::string expected = "Quillmoor cluster\n" + le64(5) + "2.3.0" +
                                       uuid_bytes(node.server_id.get_uuid()) + le64(5) + "32bit" + le64(7) +
                                       "release" + std::string(1, password ? '\1' : '\0') +
                                       uuid_bytes(node.cluster.get_me().get_uuid()) + own_addresses_bytes(node);
          EXPECT_EQ(expected, hello);
          // The node's table: one entry, itself.
          EXPECT_EQ(std::string(1, '\1') + uuid_bytes(node.cluster.get_me().get_uuid()) + own_addresses_bytes(node),
                    peer.routing_table);
          wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id));
        }
      },
      1);
}

TEST(ClusterHandshake, AProxyFoldsItsFlagIntoTheServerId) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        node.server_id = server_id_t::generate_proxy_id();
        node.start();
        fake_peer_t peer(node.run->get_port());
        const std::string hello = peer.read_hello();
        std::string flagged = uuid_bytes(node.server_id.get_uuid());
        flagged[8] = static_cast<char>(flagged[8] | 0x40);
        EXPECT_EQ(flagged, hello.substr(18 + 13, 16));
      },
      1);
}

struct refusal_case_t {
  const char *name;
  void (*change)(hello_fields_t *);
  // How many fields of the hello the peer sends, and whether its result follows; the peer then closes. The node
  // reads all of it before it refuses, so that its answer is not lost to a reset.
  size_t fields_sent;
  bool result_sent;
  bool node_has_password;
  log_level_t level;
  std::string line;
  // What the node writes after its hello: the refusal, or nothing.
  std::string reply;
};

std::string refusal(uint8_t code, const std::string &text, const std::string &info) {
  return std::string(1, static_cast<char>(code)) + str(text) + str(info);
}

TEST(ClusterHandshake, EveryRefusalHasItsLineAndTellsThePeerOnlyWhereItShould) {
  const std::string version_refused = "Connection attempt from PEER failed, reason: unrecognized or incompatible version";
  const std::vector<refusal_case_t> cases = {
      {"wrong header", [](hello_fields_t *f) { f->header[17] = '!'; }, 1, false, false, log_level_warn,
       "Received invalid clustering header from PEER, closing connection -- something might be connecting to the "
       "wrong port.",
       ""},
      {"older release", [](hello_fields_t *f) { f->version = u64_string("2.2.9"); }, 2, false, false, log_level_warn,
       version_refused + " (local: 2.3.0, remote: 2.2.9) ",
       refusal(1, "unrecognized or incompatible version", "local: 2.3.0, remote: 2.2.9")},
      {"oldest release that is told", [](hello_fields_t *f) { f->version = u64_string("1.14"); }, 2, false, false,
       log_level_warn, version_refused + " (local: 2.3.0, remote: 1.14) ",
       refusal(1, "unrecognized or incompatible version", "local: 2.3.0, remote: 1.14")},
      {"release too old to be told", [](hello_fields_t *f) { f->version = u64_string("1.13.0"); }, 2, false, false,
       log_level_warn, version_refused + " (local: 2.3.0, remote: 1.13.0) ", ""},
      {"version that is not numbers", [](hello_fields_t *f) { f->version = u64_string("2.3.0-beta"); }, 2, false, false,
       log_level_warn, version_refused + " (local: 2.3.0, remote: 2.3.0-beta) ", ""},
      {"control bytes in the version", [](hello_fields_t *f) { f->version = u64_string("2.2\n9\x01"); }, 2, false, false,
       log_level_warn, version_refused + " (local: 2.3.0, remote: 2.2 9?) ", ""},
      {"version length over the limit", [](hello_fields_t *f) { f->version = le64(4097); }, 2, false, false, log_level_warn,
       "Received excessive string size in header from peer PEER, closing connection", ""},
      {"version cut short", [](hello_fields_t *f) { f->version = le64(5) + "2.3"; }, 2, false, false, log_level_warn,
       "Received incomplete clustering header from PEER, closing connection.", ""},
      {"other architecture", [](hello_fields_t *f) { f->arch = u64_string("64bit"); }, 4, false, false, log_level_warn,
       "Connection attempt from PEER failed, reason: incompatible architecture (local: 32bit, remote: 64bit) ",
       refusal(2, "incompatible architecture", "local: 32bit, remote: 64bit")},
      {"peer has a password and we do not", [](hello_fields_t *f) { f->password_flag = "\1"; }, 6, false, false,
       log_level_warn,
       "Connection attempt from PEER failed, reason: no admin password (The remote peer has an admin password "
       "configured, but we don't. Connecting to it could make the cluster insecure. You can run this server with "
       "the `--initial-password auto` option to allow joining the password-protected cluster.) ",
       refusal(4, "no admin password",
               "The remote peer has an admin password configured, but we don't. Connecting to it could make the "
               "cluster insecure. You can run this server with the `--initial-password auto` option to allow "
               "joining the password-protected cluster.")},
      {"password flag out of range", [](hello_fields_t *f) { f->password_flag = "\2"; }, 6, false, true, log_level_error,
       "could not deserialize data received from PEER, closing connection", ""},
      {"nil peer id", [](hello_fields_t *f) { f->peer_id = std::string(16, '\0'); }, 8, true, false, log_level_error,
       "Received nil peer id from PEER, closing connection.", cluster_test::success_result_bytes()},
  };
  run_in_thread_pool(
      [&] {
        for (const refusal_case_t &c : cases) {
          SCOPED_TRACE(c.name);
          pool_log_capture_t log;
          test_node_t node;
          node.start(c.node_has_password);
          fake_peer_t peer(node.run->get_port());
          hello_fields_t fields;
          c.change(&fields);
          peer.read_hello();
          peer.send(fields.prefix(c.fields_sent) + (c.result_sent ? cluster_test::success_result_bytes() : ""));
          peer.close_write();
          EXPECT_EQ(c.reply, peer.read_to_end());
          const std::vector<std::string> lines = peer_lines(&log, c.level);
          EXPECT_EQ(std::vector<std::string>{c.line}, lines);
        }
      },
      1);
}

TEST(ClusterHandshake, APeersRefusalIsLoggedWithItsOwnTextForAnUnknownCode) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        fake_peer_t peer(node.run->get_port());
        peer.read_hello();
        peer.send(hello_fields_t().bytes() + std::string(1, '\x09') + str("its own text") + str("its info"));
        EXPECT_EQ(cluster_test::success_result_bytes(), peer.read_to_end());
        EXPECT_EQ(std::vector<std::string>{"Remote node refused to connect with us, peer: PEER, reason: \"its own "
                                           "text (its info)\""},
                  peer_lines(&log, log_level_warn));
      },
      1);
}

TEST(ClusterHandshake, ADifferentBuildModeIsOnlyLogged) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        fake_peer_t peer(node.run->get_port());
        hello_fields_t fields;
        fields.build_mode = u64_string("debug\tbuild");
        peer.handshake(fields);
        wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id));
        EXPECT_EQ(std::vector<std::string>{"Connecting nodes with different build modes, local: release, remote: "
                                           "debug build"},
                  log.lines(log_level_warn));
      },
      1);
}

TEST(ClusterHandshake, ASecondConnectionFromAConnectedServerIsRefused) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        fake_peer_t first(node.run->get_port());
        hello_fields_t fields;
        first.handshake(fields);
        wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id));

        // The same server from another process.
        fake_peer_t second(node.run->get_port());
        hello_fields_t same_server;
        same_server.server_id = fields.server_id;
        second.read_hello();
        second.send(same_server.prefix(3));
        EXPECT_EQ("", second.read_to_end());
        server_id_t id;
        archive_test::read_as<cluster_version_t::CLUSTER>(fields.server_id, &id);
        EXPECT_EQ(1u, log.count(log_level_info,
                                "Rejected a connection from server " + id.print() + " since one is open already."));
        // The first connection is still there.
        auto_drainer_t::lock_t keepalive;
        EXPECT_NE(nullptr, node.cluster.get_connection(cluster_test::peer_id_from_bytes(fields.peer_id), &keepalive));
      },
      1);
}

// The bytes a good peer sends, cut at every position and followed by garbage: the node closes every such
// connection and goes on serving.
TEST(ClusterHandshake, GarbageFromAnyByteOnIsDisconnectedAndTheNodeKeepsServing) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        const hello_fields_t fields;
        const std::string good =
            fields.bytes() + cluster_test::success_result_bytes() + cluster_test::empty_routing_table_bytes();
        const peer_id_t fake_id(cluster_test::peer_id_from_bytes(fields.peer_id));
        for (size_t cut = 0; cut <= good.size(); ++cut) {
          SCOPED_TRACE(cut);
          fake_peer_t peer(node.run->get_port());
          peer.send(good.substr(0, cut) + std::string(40, '\xff'));
          peer.close_write();
          peer.read_to_end();
          wait_for_peer(&node.cluster, fake_id, false);
        }
        // A good peer still gets in, and so does a real manager.
        fake_peer_t peer(node.run->get_port());
        peer.handshake(hello_fields_t());
        test_node_t other;
        other.start();
        other.join(node);
        wait_for_peer(&node.cluster, other.cluster.get_me());
      },
      1);
}

// Idle sockets from one address take only that address's share of the handshakes: another address still gets in.
TEST(ClusterHandshake, HandshakesInProgressAreCappedForEachAddress) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        std::vector<std::unique_ptr<fake_peer_t>> silent;
        for (int i = 0; i < 8; ++i) {
          silent.push_back(std::make_unique<fake_peer_t>(node.run->get_port()));
          // The node sends its hello when the handshake begins.
          EXPECT_EQ(1u, silent.back()->read(1).size());
        }
        fake_peer_t refused(node.run->get_port());
        EXPECT_EQ("", refused.read_to_end());
        EXPECT_EQ(std::vector<std::string>{"Too many cluster handshakes in progress, closing the connection from "
                                           "PEER."},
                  peer_lines(&log, log_level_warn));
        fake_peer_t other_address(connect_from("127.0.0.2", node.run->get_port()));
        EXPECT_EQ(1u, other_address.read(1).size());
        silent.clear();
        // Once the closed sockets' handshakes have ended, the address has its share again.
        EXPECT_TRUE(cluster_test::wait_until([&] {
          fake_peer_t admitted(node.run->get_port());
          return admitted.read(1).size() == 1;
        }));
      },
      1);
}

// Whatever connects to the cluster port may send a header that is not the cluster's, as often as it likes: the lines
// it causes are limited, and a real peer still gets in.
TEST(ClusterHandshake, InvalidHeadersAreLoggedOnceAnInterval) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        for (int i = 0; i < 20; ++i) {
          fake_peer_t junk(node.run->get_port());
          junk.send("GET / HTTP/1.1\r\n\r\n");
          junk.close_write();
          junk.read_to_end();
        }
        EXPECT_EQ(std::vector<std::string>{"Received invalid clustering header from PEER, closing connection -- "
                                           "something might be connecting to the wrong port."},
                  peer_lines(&log, log_level_warn));
        fake_peer_t peer(node.run->get_port());
        hello_fields_t fields;
        peer.handshake(fields);
        wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id));
      },
      1);
}

// The handshake's deadline is thirty seconds, so this test takes that long.
TEST(ClusterHandshake, APeerThatStopsHalfwayIsClosedAtTheDeadline) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        fake_peer_t peer(node.run->get_port());
        peer.read_hello();
        // The header and the version, then nothing.
        peer.send(hello_fields_t().prefix(2));
        EXPECT_EQ("", peer.read_to_end());
        EXPECT_EQ(std::vector<std::string>{"The cluster handshake with PEER did not finish within 30 seconds, closing "
                                           "connection."},
                  peer_lines(&log, log_level_warn));
      },
      1);
}

TEST(ClusterHandshake, AJoinDelayHoldsTheConnectionBackAndIsLogged) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t a, b;
        a.start(false, 1);
        b.start();
        b.join(a);
        // b registers a at once; a holds b back for its delay, then registers it too.
        wait_for_peer(&b.cluster, a.cluster.get_me());
        wait_for_peer(&a.cluster, b.cluster.get_me());
        EXPECT_EQ(1u, log.count(log_level_info,
                                "Delaying the join with server " + b.server_id.print() + " for 1 seconds."));
      },
      1);
}

}  // namespace handshake_test
}  // namespace
