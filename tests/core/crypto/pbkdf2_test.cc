// PBKDF2-HMAC-SHA-256 against the test vectors of RFC 7914 (section 11), its refusal of iteration counts below 1,
// and the derivation in pieces, which must give the one-call key whatever the pieces.
#include "core/crypto/pbkdf2.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/proverr.h>

#include <algorithm>
#include <string>

#include "core/crypto/error.hpp"
#include "core/crypto/hex_util.hpp"

namespace {
namespace pbkdf2_test {

const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(CryptoPbkdf2, KeysOfStandardVectors) {
  // The standard gives 64-byte keys; ours is their first block of 32 bytes.
  const struct {
    std::string password;
    std::string salt;
    int32_t iterations;
    std::string key;
  } cases[] = {
      {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.key, crypto_test::to_hex(
                         crypto::pbkdf2_hmac_sha256(c.password, bytes_of(c.salt), c.salt.size(), c.iterations)))
        << c.iterations;
  }
}

TEST(CryptoPbkdf2, RefusesIterationCountsBelowOne) {
  const std::string salt = "salt";
  const unsigned long invalid_count = ERR_PACK(ERR_LIB_PROV, 0, PROV_R_INVALID_ITERATION_COUNT);
  const struct {
    int32_t iterations;
    std::string text;
  } cases[] = {
      {0, "invalid iteration count (OpenSSL error " + std::to_string(invalid_count) + ")"},
      // OpenSSL queues no code for a negative count.
      {-1, "unknown error (OpenSSL error 0)"},
  };
  for (const auto &c : cases) {
    ERR_clear_error();
    try {
      crypto::pbkdf2_hmac_sha256("passwd", bytes_of(salt), salt.size(), c.iterations);
      ADD_FAILURE() << c.iterations << " iterations accepted";
    } catch (const crypto::openssl_error_t &e) {
      EXPECT_EQ(c.text, e.what());
    }
    EXPECT_EQ(0u, ERR_peek_error());
  }
}

// The chain computed in pieces of any size ends with the key of the one call, also for the empty password, whose
// keyed digest has an empty key.
TEST(CryptoPbkdf2, PiecesGiveTheKeyOfOneCall) {
  const struct {
    std::string password;
    std::string salt;
    int32_t iterations;
    int32_t piece;
  } cases[] = {
      {"passwd", "salt", 1, 1},
      {"Password", "NaCl", 80000, 4096},
      {"Password", "NaCl", 9000, 9000},
      {"Password", "NaCl", 9000, 8999},
      {"", "salt", 5000, 7},
      {"pw", "", 2, 1},
      // A password longer than the digest's block is hashed to make the key.
      {std::string(100, 'k'), "salt", 300, 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.iterations) + " in pieces of " + std::to_string(c.piece));
    crypto::pbkdf2_hmac_sha256_steps_t steps(c.password, bytes_of(c.salt), c.salt.size(), c.iterations);
    // Each call does at most a piece of the iterations after the first.
    int32_t calls = 1;
    while (!steps.run(c.piece)) ++calls;
    EXPECT_EQ(std::max<int32_t>(1, (c.iterations - 1 + c.piece - 1) / c.piece), calls);
    EXPECT_EQ(crypto::pbkdf2_hmac_sha256(c.password, bytes_of(c.salt), c.salt.size(), c.iterations), steps.key());
  }
}

}  // namespace pbkdf2_test
}  // namespace
