// SHA-256 and SHA-1 against the published test vectors of their standards (RFC 6234, RFC 3174), and HMAC-SHA-256
// against those of RFC 4231.
#include "core/crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/hex_util.hpp"

namespace {
namespace hash_test {

using crypto_test::to_hex;

// Fixed messages and keys go through the one-call hash functions, and each raw result is turned
// into hex by to_hex and compared as text with a known value. The inputs are held in std::string,
// whose stored length lets them contain any byte. The cast here copies nothing, so the string must
// outlive the use of the pointer, and the length has to be passed separately.
const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Both digests belong to the same message and are written as lower-case hex: 64 digits for the 32
// bytes of SHA-256, 40 for the 20 bytes of SHA-1.
struct digest_case_t {
  std::string message;
  std::string sha256;
  std::string sha1;
};

TEST(CryptoHash, DigestsOfStandardVectors) {
  // The lengths matter because both hashes work on 64-byte blocks and append at least 9 bytes of
  // padding and length. The 56-byte message needs 56 + 9 = 65 bytes and so spills into a second
  // block, while 80 pieces of 8 bytes make 640, exactly ten blocks, and the padding gets a block
  // of its own. The first entry must stay first, since the null-pointer checks after the loop
  // reuse its digests.
  const digest_case_t cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {repeat("01234567", 80), "594847328451bdfa85056225462cc1d867d877fb388df0ce35f25ab5562bfbb5",
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const digest_case_t &c : cases) {
    EXPECT_EQ(c.sha256, to_hex(crypto::sha256(bytes_of(c.message), c.message.size()))) << c.message.size();
    EXPECT_EQ(c.sha1, to_hex(crypto::sha1(bytes_of(c.message), c.message.size()))) << c.message.size();
  }
  // Empty input given without a buffer.
  EXPECT_EQ(cases[0].sha256, to_hex(crypto::sha256(nullptr, 0)));
  EXPECT_EQ(cases[0].sha1, to_hex(crypto::sha1(nullptr, 0)));
}

TEST(CryptoHash, HmacSha256OfStandardVectors) {
  const struct {
    std::string key;
    std::string message;
    // May hold just the leading digits of the result, but must not be left empty, or the
    // comparison below would accept any output.
    std::string mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // The standard gives only the first 128 bits of this one.
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      // Keys longer than the hash's block are hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto &c : cases) {
    const std::string mac =
        to_hex(crypto::hmac_sha256(bytes_of(c.key), c.key.size(), bytes_of(c.message), c.message.size()));
    // The result is cut to the length of the expected text: 32 digits compare the first 16 bytes,
    // and 64 digits compare the whole code.
    EXPECT_EQ(c.mac, mac.substr(0, c.mac.size())) << c.message;
  }
  // An empty key and message, with and without buffers.
  const std::string empty_mac = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
  const std::string empty;
  // data() of an empty string is not null, so this call passes real pointers with zero lengths and
  // the next one passes null pointers; both must give the same code.
  EXPECT_EQ(empty_mac, to_hex(crypto::hmac_sha256(bytes_of(empty), 0, bytes_of(empty), 0)));
  EXPECT_EQ(empty_mac, to_hex(crypto::hmac_sha256(nullptr, 0, nullptr, 0)));
}

}  // namespace hash_test
}  // namespace
