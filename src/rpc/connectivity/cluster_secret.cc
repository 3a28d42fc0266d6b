// The cluster secret's proof exchange.

#include "rpc/connectivity/cluster_secret.hpp"

#include "base/archive/string_stream.hpp"
#include "base/errors.hpp"
#include "core/crypto/compare.hpp"
#include "core/crypto/random.hpp"
#include "rpc/connectivity/handshake.hpp"

namespace {

// Keeps a proof of this exchange from standing for a keyed digest made for anything else.
const std::string proof_label = "Quillmoor cluster proof\n";

// Gives the role the peer must have proved under: a joining side checks for an accepting proof,
// and the reverse.
cluster_role_t other_role(cluster_role_t role) {
  return role == cluster_role_t::joining ? cluster_role_t::accepting : cluster_role_t::joining;
}

// False on a read error as well as on a stream that ends early, so 31 bytes of a 32-byte nonce
// count as failure.
bool read_exactly(read_stream_t *in, unsigned char *buffer, size_t n) {
  return force_read(in, buffer, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
}

}  // namespace

cluster_secret_t::cluster_secret_t(const std::string &key) : key_(key) {
  guarantee(key_.size() >= min_cluster_secret_size);
}

// Drawn anew for each exchange, so a proof recorded on an earlier connection does not fit this
// one.
cluster_nonce_t make_cluster_nonce() {
  cluster_nonce_t nonce;
  crypto::random_bytes(nonce.data(), nonce.size());
  return nonce;
}

// Both ends must build the same bytes in the same order: label, role, server id, verifier's nonce,
// prover's nonce. A change to any of them makes every proof between old and new builds fail. The
// role byte keeps one side's proof from passing as the other's.
cluster_proof_t cluster_proof(const cluster_secret_t &secret, cluster_role_t prover_role, const server_id_t &prover_id,
                              const cluster_nonce_t &verifier_nonce, const cluster_nonce_t &prover_nonce) {
  write_message_t wm;
  wm.append(proof_label.data(), static_cast<int64_t>(proof_label.size()));
  serialize_universal(&wm, static_cast<uint8_t>(prover_role));
  serialize<cluster_version_t::CLUSTER>(&wm, prover_id);
  wm.append(verifier_nonce.data(), static_cast<int64_t>(verifier_nonce.size()));
  wm.append(prover_nonce.data(), static_cast<int64_t>(prover_nonce.size()));
  string_stream_t data_stream;
  guarantee(send_write_message(&data_stream, &wm) == 0);
  const std::string &data = data_stream.str();
  return crypto::hmac_sha256(reinterpret_cast<const unsigned char *>(secret.key().data()), secret.key().size(),
                             reinterpret_cast<const unsigned char *>(data.data()), data.size());
}

void serialize_secret_opening(write_message_t *wm, const cluster_nonce_t &nonce) {
  wm->append(cluster_secured_header.data(), static_cast<int64_t>(cluster_secured_header.size()));
  wm->append(nonce.data(), static_cast<int64_t>(nonce.size()));
}

// The id comes first because exchange_cluster_proofs reads it before the proof.
void serialize_secret_answer(write_message_t *wm, const server_id_t &server_id, const cluster_proof_t &proof) {
  serialize<cluster_version_t::CLUSTER>(wm, server_id);
  wm->append(proof.data(), static_cast<int64_t>(proof.size()));
}

secret_exchange_outcome_t exchange_cluster_proofs(read_stream_t *in, write_stream_t *out,
                                                  const cluster_secret_t &secret, cluster_role_t own_role,
                                                  const server_id_t &own_id, server_id_t *proven_id_out) {
  const cluster_nonce_t own_nonce = make_cluster_nonce();
  {
    // Both ends send their opening before they read, so neither waits for the other to start.
    write_message_t wm;
    serialize_secret_opening(&wm, own_nonce);
    if (send_write_message(out, &wm) != 0) {
      return secret_exchange_outcome_t::refused;
    }
  }
  // Only an unknown header gets its own outcome; a plain hello or a closed stream counts as a
  // refusal.
  switch (read_cluster_header(in)) {
    case cluster_header_kind_t::secured:
      break;
    case cluster_header_kind_t::invalid:
      return secret_exchange_outcome_t::invalid_header;
    case cluster_header_kind_t::plain:
    case cluster_header_kind_t::closed:
      return secret_exchange_outcome_t::refused;
  }
  cluster_nonce_t peer_nonce;
  // A peer that sends our own nonce back would have us answer its challenge for it.
  if (!read_exactly(in, peer_nonce.data(), peer_nonce.size()) ||
      crypto::equal_in_constant_time(peer_nonce.data(), own_nonce.data(), own_nonce.size())) {
    return secret_exchange_outcome_t::refused;
  }
  {
    write_message_t wm;
    // Here this side is the prover, so the peer's nonce takes the verifier's place. If the joiner
    // drew N1 and the accepter N2, the joiner proves over J, N2, N1, and the accepter's check
    // below builds the same order from its own N2 and the received N1.
    serialize_secret_answer(&wm, own_id, cluster_proof(secret, own_role, own_id, peer_nonce, own_nonce));
    if (send_write_message(out, &wm) != 0) {
      return secret_exchange_outcome_t::refused;
    }
  }
  server_id_t peer_id;
  cluster_proof_t peer_proof;
  if (deserialize<cluster_version_t::CLUSTER>(in, &peer_id) != archive_result_t::SUCCESS ||
      !read_exactly(in, peer_proof.data(), peer_proof.size())) {
    return secret_exchange_outcome_t::refused;
  }
  // The id is the one the peer just stated, so a proof made for another id does not match.
  const cluster_proof_t expected = cluster_proof(secret, other_role(own_role), peer_id, own_nonce, peer_nonce);
  // Constant time, so that the duration does not tell how many leading bytes were right.
  if (!crypto::equal_in_constant_time(expected.data(), peer_proof.data(), expected.size())) {
    return secret_exchange_outcome_t::refused;
  }
  *proven_id_out = peer_id;
  // The caller's id is written only on this path; after any other outcome it is unchanged.
  return secret_exchange_outcome_t::proven;
}
