#pragma once
// The shared secret of a cluster and the exchange by which the two ends of a cluster connection prove to each other
// that they hold it, before either sends its hello. Each end opens with the secured header and a fresh random nonce;
// each then answers with its server id and HMAC-SHA-256 under the secret of both nonces, its role in the connection
// and that server id; each checks the other's answer in constant time. The secret itself never travels.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <string>

#include "base/archive/archive.hpp"
#include "core/crypto/hash.hpp"
#include "rpc/connectivity/server_id.hpp"

// The fewest bytes a cluster secret may hold.
constexpr size_t min_cluster_secret_size = 16;
constexpr size_t cluster_nonce_size = 32;

// The key shared by every server and proxy of a cluster. It has no printed form.
class cluster_secret_t {
 public:
  // guarantee: at least min_cluster_secret_size bytes.
  explicit cluster_secret_t(const std::string &key);
  const std::string &key() const { return key_; }

 private:
  std::string key_;
};

// Which end of the connection a side is: the one that connected or the one that accepted.
enum class cluster_role_t : uint8_t { joining = 'J', accepting = 'A' };

typedef std::array<unsigned char, cluster_nonce_size> cluster_nonce_t;
typedef std::array<unsigned char, crypto::sha256_size> cluster_proof_t;

cluster_nonce_t make_cluster_nonce();

// What the prover answers to the verifier's nonce.
cluster_proof_t cluster_proof(const cluster_secret_t &secret, cluster_role_t prover_role, const server_id_t &prover_id,
                              const cluster_nonce_t &verifier_nonce, const cluster_nonce_t &prover_nonce);

// The first bytes of a side with a secret: the secured header and the nonce.
void serialize_secret_opening(write_message_t *wm, const cluster_nonce_t &nonce);
// The answer: the server id (as in the hello) and the proof.
void serialize_secret_answer(write_message_t *wm, const server_id_t &server_id, const cluster_proof_t &proof);

enum class secret_exchange_outcome_t {
  // The other side proved the secret for the server id it stated.
  proven,
  // It opened with the plain hello, or its nonce was ours, or its answer was wrong, short or missing.
  refused,
  // It opened with something that is neither header.
  invalid_header,
};

// Runs the exchange on a new connection, as the side in `own_role`. On `proven`, *proven_id_out is the other side's
// server id, which its hello must repeat. Reads and writes fail once the stream is closed (the deadline of the
// caller does that).
secret_exchange_outcome_t exchange_cluster_proofs(read_stream_t *in, write_stream_t *out,
                                                  const cluster_secret_t &secret, cluster_role_t own_role,
                                                  const server_id_t &own_id, server_id_t *proven_id_out);

// How a cluster run treats its peers' proof of the secret.
struct cluster_access_t {
  // None: the plain handshake, which any process that reaches the cluster port can complete.
  std::optional<cluster_secret_t> secret;
  // Whether every join is logged at error level: no secret, and the cluster port is bound beyond this machine.
  bool warn_at_every_join = false;
  // How long a peer has to prove the secret once the connection is made.
  int64_t proof_deadline_ms = 10 * 1000;
};
