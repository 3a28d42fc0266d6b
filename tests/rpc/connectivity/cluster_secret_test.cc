// The cluster secret's exchange as a peer sees it on the wire: a fake peer that proves the secret, or fails to in
// each way an impostor might (another secret, a right proof with its last byte changed, an answer replayed from an
// earlier connection, the node's own nonce sent back, an exchange cut short, silence, a hello that names another
// server than the proven one, the plain hello); and real managers that share a secret, hold different ones, or
// where only one has one.

#include "rpc/connectivity/cluster_secret.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "rpc/connectivity/cluster_test_node.hpp"
#include "rpc/connectivity/handshake.hpp"

namespace {
namespace cluster_secret_test {

using cluster_test::fake_peer_t;
using cluster_test::hello_fields_t;
using cluster_test::pool_log_capture_t;
using cluster_test::test_node_t;
using cluster_test::wait_for_peer;

const cluster_secret_t secret("a secret of the test cluster");
const cluster_secret_t other_secret("another cluster's secret");
const char *const refusal = "Refused a cluster connection from 127.0.0.1:";

cluster_nonce_t nonce_of(const std::string &bytes) {
  cluster_nonce_t nonce;
  EXPECT_EQ(nonce.size(), bytes.size());
  memcpy(nonce.data(), bytes.data(), std::min(nonce.size(), bytes.size()));
  return nonce;
}

std::string opening_bytes(const cluster_nonce_t &nonce) {
  write_message_t wm;
  serialize_secret_opening(&wm, nonce);
  string_stream_t out;
  guarantee(send_write_message(&out, &wm) == 0);
  return out.str();
}

std::string answer_bytes(const server_id_t &id, const cluster_proof_t &proof) {
  write_message_t wm;
  serialize_secret_answer(&wm, id, proof);
  string_stream_t out;
  guarantee(send_write_message(&out, &wm) == 0);
  return out.str();
}

server_id_t server_id_of(const hello_fields_t &fields) {
  uuid_u uuid;
  memcpy(uuid.data(), fields.server_id.data(), uuid_u::static_size);
  return server_id_t::from_uuid(uuid);
}

constexpr size_t opening_size = 18 + cluster_nonce_size;
constexpr size_t answer_size = 16 + crypto::sha256_size;

// A node with the test secret whose peers have a second to prove it.
void start_secret_node(test_node_t *node, const cluster_secret_t &key = secret) {
  node->access.secret = key;
  node->access.proof_deadline_ms = 1000;
  node->start();
}

// Waits, within the tests' limit, until the lines of the level hold the text n times.
void wait_for_lines(pool_log_capture_t *log, log_level_t level, const std::string &text, size_t n) {
  cluster_test::wait_until([&] { return log->count(level, text) >= n; });
  EXPECT_EQ(n, log->count(level, text));
}

// The refusal lines logged, with the peer's port replaced by "PEER".
std::vector<std::string> refusal_lines(pool_log_capture_t *log) {
  std::vector<std::string> out;
  for (const std::string &line : log->lines(log_level_warn)) {
    if (line.find(refusal) != std::string::npos) {
      out.push_back(std::regex_replace(line, std::regex("127\\.0\\.0\\.1:[0-9]+"), "PEER"));
    }
  }
  return out;
}

// The node's opening, checked: the secured header, then its nonce.
cluster_nonce_t read_node_opening(fake_peer_t *peer) {
  const std::string opening = peer->read(opening_size);
  EXPECT_EQ(cluster_secured_header, opening.substr(0, 18));
  return nonce_of(opening.substr(std::min<size_t>(18, opening.size())));
}

TEST(ClusterSecret, APeerThatProvesTheSecretIsAnsweredInKindAndJoins) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        start_secret_node(&node);
        const hello_fields_t fields;
        const server_id_t fake_id = server_id_of(fields);
        fake_peer_t peer(node.run->get_port());
        const cluster_nonce_t own = make_cluster_nonce();
        peer.send(opening_bytes(own));
        const cluster_nonce_t node_nonce = read_node_opening(&peer);
        // The node proves itself as the accepting side over both nonces, and nothing of the secret travels.
        const std::string node_answer = peer.read(answer_size);
        const cluster_proof_t node_proof =
            cluster_proof(secret, cluster_role_t::accepting, node.server_id, own, node_nonce);
        EXPECT_EQ(answer_bytes(node.server_id, node_proof), node_answer);
        EXPECT_EQ(std::string::npos, node_answer.find(secret.key()));
        peer.send(answer_bytes(fake_id, cluster_proof(secret, cluster_role_t::joining, fake_id, node_nonce, own)));
        peer.handshake(fields);
        wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id));
        EXPECT_EQ(0u, log.count(log_level_warn, refusal));
      },
      1);
}

// Opens the exchange with a nonce of its own and answers the node's challenge with the proof that `forge` makes of
// the server id, the node's nonce and its own.
void answer_with(fake_peer_t *peer, const server_id_t &id,
                 const std::function<cluster_proof_t(const server_id_t &, const cluster_nonce_t &,
                                                     const cluster_nonce_t &)> &forge) {
  const cluster_nonce_t own = make_cluster_nonce();
  peer->send(opening_bytes(own));
  const cluster_nonce_t node_nonce = read_node_opening(peer);
  peer->read(answer_size);
  peer->send(answer_bytes(id, forge(id, node_nonce, own)));
}

// Each way of failing to prove the secret: the node closes the connection with the one line, and the peer never
// reaches the connection map (it never even gets the node's hello).
TEST(ClusterSecret, EveryFailureToProveTheSecretIsRefusedWithItsLine) {
  struct case_t {
    const char *name;
    // Speaks to the node; `earlier` is a whole right exchange recorded from an earlier connection.
    std::function<void(fake_peer_t *, const server_id_t &, const std::string &earlier)> speak;
  };
  const std::vector<case_t> cases = {
      {"another secret",
       [](fake_peer_t *peer, const server_id_t &id, const std::string &) {
         answer_with(peer, id,
                     [](const server_id_t &prover, const cluster_nonce_t &node_nonce, const cluster_nonce_t &own) {
                       return cluster_proof(other_secret, cluster_role_t::joining, prover, node_nonce, own);
                     });
       }},
      {"the right proof with one byte of its second half changed",
       [](fake_peer_t *peer, const server_id_t &id, const std::string &) {
         answer_with(peer, id,
                     [](const server_id_t &prover, const cluster_nonce_t &node_nonce, const cluster_nonce_t &own) {
                       cluster_proof_t proof = cluster_proof(secret, cluster_role_t::joining, prover, node_nonce, own);
                       proof[proof.size() - 1] ^= 0x01;
                       return proof;
                     });
       }},
      {"an answer replayed from an earlier connection",
       [](fake_peer_t *peer, const server_id_t &, const std::string &earlier) {
         read_node_opening(peer);
         peer->send(earlier);
       }},
      {"the node's own answer sent back",
       [](fake_peer_t *peer, const server_id_t &, const std::string &) {
         peer->send(opening_bytes(make_cluster_nonce()));
         read_node_opening(peer);
         const std::string node_answer = peer->read(answer_size);
         peer->send(node_answer);
       }},
      {"the node's own nonce sent back",
       [](fake_peer_t *peer, const server_id_t &, const std::string &) {
         const cluster_nonce_t node_nonce = read_node_opening(peer);
         peer->send(opening_bytes(node_nonce));
         // The node answers no challenge that is its own.
         EXPECT_EQ("", peer->read_to_end());
       }},
      {"an exchange cut short",
       [](fake_peer_t *peer, const server_id_t &id, const std::string &) {
         const cluster_nonce_t own = make_cluster_nonce();
         peer->send(opening_bytes(own));
         const cluster_nonce_t node_nonce = read_node_opening(peer);
         peer->send(answer_bytes(id, cluster_proof(secret, cluster_role_t::joining, id, node_nonce, own))
                        .substr(0, answer_size / 2));
         peer->close_write();
       }},
      {"silence past the deadline",
       [](fake_peer_t *peer, const server_id_t &, const std::string &) {
         read_node_opening(peer);
         EXPECT_EQ("", peer->read_to_end());
       }},
      {"the plain hello of a peer without a secret",
       [](fake_peer_t *peer, const server_id_t &, const std::string &) {
         peer->send(hello_fields_t().bytes());
         read_node_opening(peer);
       }},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          SCOPED_TRACE(c.name);
          test_node_t node;
          start_secret_node(&node);
          const hello_fields_t fields;
          const server_id_t fake_id = server_id_of(fields);
          // A whole right exchange first, whose answer the replay case sends again.
          std::string earlier;
          {
            fake_peer_t peer(node.run->get_port());
            const cluster_nonce_t own = make_cluster_nonce();
            peer.send(opening_bytes(own));
            const cluster_nonce_t node_nonce = read_node_opening(&peer);
            peer.read(answer_size);
            earlier = opening_bytes(own) +
                      answer_bytes(fake_id, cluster_proof(secret, cluster_role_t::joining, fake_id, node_nonce, own));
            peer.send(earlier.substr(opening_size));
            // Proven: the node's hello follows.
            EXPECT_EQ(cluster_proto_header, peer.read(18));
          }
          pool_log_capture_t log;
          fake_peer_t peer(node.run->get_port());
          c.speak(&peer, fake_id, earlier);
          const std::string rest = peer.read_to_end();
          EXPECT_EQ(std::string::npos, rest.find(cluster_proto_header)) << "the node sent its hello";
          wait_for_lines(&log, log_level_warn, refusal, 1);
          EXPECT_EQ(std::vector<std::string>{"Refused a cluster connection from PEER: it did not prove the cluster "
                                             "secret."},
                    refusal_lines(&log));
          wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id), false);
        },
        1);
  }
}

TEST(ClusterSecret, AHelloMustNameTheServerThatProvedTheSecret) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        start_secret_node(&node);
        const hello_fields_t fields;
        // The proof is for one server id, the hello names another.
        const server_id_t proven = server_id_t::generate_server_id();
        fake_peer_t peer(node.run->get_port());
        const cluster_nonce_t own = make_cluster_nonce();
        peer.send(opening_bytes(own));
        const cluster_nonce_t node_nonce = read_node_opening(&peer);
        peer.read(answer_size);
        peer.send(answer_bytes(proven, cluster_proof(secret, cluster_role_t::joining, proven, node_nonce, own)));
        peer.send(fields.bytes());
        peer.read_to_end();
        wait_for_lines(&log, log_level_warn, refusal, 1);
        wait_for_peer(&node.cluster, cluster_test::peer_id_from_bytes(fields.peer_id), false);
      },
      1);
}

TEST(ClusterSecret, ANodeWithoutASecretRefusesAPeerThatOpensWithOne) {
  run_in_thread_pool(
      [] {
        pool_log_capture_t log;
        test_node_t node;
        node.start();
        fake_peer_t peer(node.run->get_port());
        peer.send(opening_bytes(make_cluster_nonce()));
        // The node's own hello went out first, unchanged.
        EXPECT_EQ(cluster_proto_header, peer.read_hello().substr(0, 18));
        EXPECT_EQ("", peer.read_to_end());
        wait_for_lines(&log, log_level_warn, refusal, 1);
      },
      1);
}

// Real managers: a shared secret joins, and a different secret or a secret on one side only is refused by both.
TEST(ClusterSecret, ManagersJoinOnlyWithTheSameSecret) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        start_secret_node(&a);
        start_secret_node(&b);
        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        wait_for_peer(&b.cluster, a.cluster.get_me());
      },
      2);
  struct case_t {
    const char *name;
    std::optional<cluster_secret_t> joiner, joined;
  };
  for (const case_t &c : std::vector<case_t>{{"different secrets", secret, other_secret},
                                             {"only the joiner has one", secret, std::nullopt},
                                             {"only the joined has one", std::nullopt, secret}}) {
    run_in_thread_pool(
        [&] {
          SCOPED_TRACE(c.name);
          pool_log_capture_t log;
          test_node_t a, b;
          a.access.secret = c.joiner;
          b.access.secret = c.joined;
          a.start();
          b.start();
          a.join(b);
          // One line on each side.
          wait_for_lines(&log, log_level_warn, "Refused a cluster connection from", 2);
          EXPECT_EQ(0u, log.count(log_level_warn, "invalid clustering header"));
          wait_for_peer(&a.cluster, b.cluster.get_me(), false);
          wait_for_peer(&b.cluster, a.cluster.get_me(), false);
        },
        2);
  }
}

TEST(ClusterSecret, TheSecuredHeaderIsAsLongAsThePlainOne) {
  EXPECT_EQ(cluster_proto_header.size(), cluster_secured_header.size());
}

}  // namespace cluster_secret_test
}  // namespace
