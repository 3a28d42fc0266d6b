// The strict base64 codec: exact encodings, decoding of the padded forms only, every refusal with its message, and
// round trips over all byte values and lengths.
#include "core/crypto/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/error.hpp"

namespace {
namespace base64_test {

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(CryptoBase64, EncodesAndDecodes) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00", 1), "AA=="},
      {std::string("\x00\x00", 2), "AAA="},
      {std::string("\x00\x01\x02", 3), "AAEC"},
      {"\xff\xfe\xfd\xfc", "//79/A=="},
      {"\xfb\xef", "++8="},
      // No line breaks, however long the text.
      {repeat("xxx", 40), repeat("eHh4", 40)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.text, crypto::base64_encode(c.bytes)) << c.bytes.size() << " bytes";
    EXPECT_EQ(c.bytes, crypto::base64_decode(c.text)) << c.text;
  }
  // Bits past the last byte are not checked.
  EXPECT_EQ("f", crypto::base64_decode("Zh=="));
  EXPECT_EQ("fo", crypto::base64_decode("Zm9="));
}

TEST(CryptoBase64, RefusesEverythingElse) {
  const std::string texts[] = {
      "Zm9",  // the text ends inside a group
      "Z",
      "Zm9vZ",     // ... after a full one
      "Zm=v",      // '=' not at the end
      "Zg==Zg==",  // data after the padding
      "Zm9v!",     // outside the alphabet
      "Zm9v-_A=",  // the URL-safe alphabet
      "Zm9v\n",    // line breaks and white space
      "Zm 9v",
      std::string("Zm\0v", 4),
      "\xc3\xa9"
      "AAA",
      // '=' where no padding can stand: at the start of a group, after one character, a single '=' after two
      // characters, two after three, three in a row.
      "=",
      "==",
      "Zm9v=",
      "Zm9v==",
      "Z===",
      "Z=",
      "Zg=",
      "Zm9==",
      "Zg===",
      "Zm8==",
  };
  for (const std::string &text : texts) {
    try {
      const std::string bytes = crypto::base64_decode(text);
      ADD_FAILURE() << "decoded \"" << text << "\" to " << bytes.size() << " bytes";
    } catch (const crypto::error_t &e) {
      EXPECT_STREQ(("Invalid padding in `" + text + "`").c_str(), e.what());
    }
  }
}

TEST(CryptoBase64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
  }
  for (size_t len = 0; len <= all.size(); ++len) {
    const std::string bytes = all.substr(all.size() - len);
    const std::string text = crypto::base64_encode(bytes);
    EXPECT_EQ(4 * ((len + 2) / 3), text.size()) << len;
    EXPECT_EQ(std::string::npos,
              text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        << len;
    EXPECT_EQ(bytes, crypto::base64_decode(text)) << len;
  }
  // The lengths that logins use: 16-byte salts and 18-byte nonces give 24 characters, 32-byte proofs 44.
  EXPECT_EQ(24u, crypto::base64_encode(std::string(16, 'a')).size());
  EXPECT_EQ(24u, crypto::base64_encode(std::string(18, 'a')).size());
  EXPECT_EQ(44u, crypto::base64_encode(std::string(32, 'a')).size());
}

}  // namespace base64_test
}  // namespace
