// Random bytes: exactly the asked range is written, and draws differ and use every bit.
#include "core/crypto/random.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {
namespace random_test {

TEST(CryptoRandom, FillsExactlyTheBuffer) {
  for (size_t n : {0, 1, 16, 18, 4096}) {
    std::vector<unsigned char> buffer(n + 2, 0);
    crypto::random_bytes(buffer.data() + 1, n);
    EXPECT_EQ(0, buffer.front()) << n;
    EXPECT_EQ(0, buffer.back()) << n;
  }
}

TEST(CryptoRandom, DrawsDifferAndSetEveryBit) {
  unsigned char first[32];
  unsigned char second[32];
  crypto::random_bytes(first, sizeof(first));
  crypto::random_bytes(second, sizeof(second));
  EXPECT_NE(0, memcmp(first, second, sizeof(first)));

  // Over 64 draws of 32 bytes, each bit of each position is 1 at least once and 0 at least once; a stuck bit fails
  // this with a chance of 2^-63.
  unsigned char ones[32] = {};
  unsigned char zeros[32] = {};
  for (int draw = 0; draw < 64; ++draw) {
    unsigned char bytes[32];
    crypto::random_bytes(bytes, sizeof(bytes));
    for (size_t i = 0; i < sizeof(bytes); ++i) {
      ones[i] |= bytes[i];
      zeros[i] |= static_cast<unsigned char>(~bytes[i]);
    }
  }
  for (size_t i = 0; i < sizeof(ones); ++i) {
    EXPECT_EQ(0xFF, ones[i]) << i;
    EXPECT_EQ(0xFF, zeros[i]) << i;
  }
}

}  // namespace random_test
}  // namespace
