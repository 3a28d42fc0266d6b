#pragma once
// Key derivation for password records: PBKDF2 with HMAC-SHA-256, in one call through OpenSSL, or a piece at a time
// for a count that takes long, so that the work can be spread over several calls and stopped between them.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <string>

#include "core/crypto/hash.hpp"

struct evp_mac_ctx_st;

namespace crypto {

// The 32-byte key derived from the password's bytes over the salt; throws crypto::openssl_error_t when OpenSSL
// refuses, as it does for an iteration count below 1.
std::array<unsigned char, sha256_size> pbkdf2_hmac_sha256(const std::string &password, const unsigned char *salt,
                                                          size_t salt_size, int32_t iteration_count);

// The same key, computed by successive calls of run(). Holds the password's keyed-digest state, not the password.
// Used by one thread at a time; throws crypto::openssl_error_t when OpenSSL fails.
class pbkdf2_hmac_sha256_steps_t {
 public:
  // iteration_count >= 1. Computes the first iteration.
  pbkdf2_hmac_sha256_steps_t(const std::string &password, const unsigned char *salt, size_t salt_size,
                             int32_t iteration_count);
  ~pbkdf2_hmac_sha256_steps_t();
  pbkdf2_hmac_sha256_steps_t(const pbkdf2_hmac_sha256_steps_t &) = delete;
  pbkdf2_hmac_sha256_steps_t &operator=(const pbkdf2_hmac_sha256_steps_t &) = delete;

  // Computes at most `iterations` (>= 1) of the iterations left; true when none is left.
  bool run(int32_t iterations);
  // The key, once run() returned true.
  const std::array<unsigned char, sha256_size> &key() const;

 private:
  struct context_deleter_t {
    void operator()(evp_mac_ctx_st *context) const;
  };

  std::unique_ptr<evp_mac_ctx_st, context_deleter_t> context_;
  int32_t left_;
  // The last block of the chain, and the exclusive or of every block so far.
  std::array<unsigned char, sha256_size> block_;
  std::array<unsigned char, sha256_size> key_;
};

}  // namespace crypto
