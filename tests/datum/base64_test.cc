// Tests of the base64 codec: exact encoder output with its padding and line breaks, the decoder's leniency about
// white space and padding, its refusals with their messages, and round trips over all byte values.
#include "datum/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "datum/error.hpp"

namespace {
namespace base64_test {

// Zero times gives the empty string.
std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// The encoder test goes from bytes to text and back. The leniency test goes from text to bytes
// only, because several texts there stand for the same bytes.
struct codec_case_t {
  std::string bytes;
  std::string text;
};

TEST(Base64, Encodes) {
  // 19 groups of 4 characters make 76, exactly one full line.
  const std::string line = repeat("Zm9v", 19);  // 57 bytes of "foo"
  // As an example, "fo" is the bits 01100110 01101111. Cut into sixes and filled with zeros they
  // are 25, 38 and 60, the characters Z, m and 8, and one '=' completes the group of four.
  const codec_case_t cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\x01\x02", 3), "AAEC"},
      {std::string("\x00", 1), "AA=="},
      {"\xff\xfe\xfd\xfc", "//79/A=="},
      {"\xfb\xef", "++8="},
      // A full last line gets no line break; the break comes only before a following group.
      {repeat("foo", 19), line},
      {repeat("foo", 19) + "f", line + "\r\nZg=="},
      {repeat("foo", 20), line + "\r\nZm9v"},
      {repeat("foo", 38), line + "\r\n" + line},
      {repeat("foo", 38) + "fo", line + "\r\n" + line + "\r\nZm8="},
      {repeat("foo", 39), line + "\r\n" + line + "\r\nZm9v"},
  };
  for (const codec_case_t &c : cases) {
    EXPECT_EQ(c.text, encode_base64(c.bytes)) << c.bytes.size() << " bytes";
    EXPECT_EQ(c.text, encode_base64(c.bytes.data(), c.bytes.size()));
    // Decoding the same text back also shows that the decoder skips the encoder's own line breaks.
    EXPECT_EQ(c.bytes, decode_base64(c.text));
  }
}

TEST(Base64, DecodesLeniently) {
  // In "Zh==" the characters stand for 25 and 33, the bits 011001 100001. The first eight make 'f'
  // and the last four, 0001, are dropped.
  const codec_case_t cases[] = {
      {"", ""},
      {"", " \r\n\t "},
      {"", "="},
      {"", "==\r\n"},
      {"f", "Zg"},  // no padding
      {"fo", "Zm8"},
      {"foob", "Zm9vYg"},
      {"f", "Zh=="},  // bits past the last byte are ignored
      {"foo", "Z m\r\n9\tv"},
      {"foo", "\n Zm9v \n"},
      {"foobar", "Zm9v\r\nYmFy"},
      {"f", "Zg====="},
      {"f", "Zg= =\t\r\n "},
      {"foo", "Zm9v="},
      {"fo", "Zm8 = "},
      {std::string("\x00\x01\x02", 3), "AAEC"},
      {"\xff\xfe\xfd\xfc", "//79/A"},
  };
  for (const codec_case_t &c : cases) {
    EXPECT_EQ(c.bytes, decode_base64(c.text)) << "text: " << c.text;
    EXPECT_EQ(c.bytes, decode_base64(c.text.data(), c.text.size()));
  }
}

TEST(Base64, RefusesMalformedText) {
  // After a '=' only white space and further '=' may follow. This message then wins over the one
  // for a bad character, as "Zg==!" shows.
  const std::string after_padding = "Invalid base64 format, data found after padding character '='.";
  // One character carries 6 bits, too few for a byte, while two or three left over carry 12 or 18
  // and give one or two bytes. White space and padding do not count towards the remainder.
  const std::string one_character = "Invalid base64 length: 1 character remaining, cannot decode a full byte.";
  // Vertical tab and form feed are refused although C's isspace accepts them, and so are '-' and
  // '_' of the URL-safe alphabet.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"Zm9v!", "Invalid base64 character found: '!'."},
      {"Zg-=", "Invalid base64 character found: '-'."},
      {"Zm\v9v", "Invalid base64 character found: '\v'."},
      {"Zm9v\f", "Invalid base64 character found: '\f'."},
      {"Zm9v_", "Invalid base64 character found: '_'."},
      {"Zg==x", after_padding},
      {"Zg==!", after_padding},
      {"Zg=Zg", after_padding},
      {"Zm=v", after_padding},
      {"Zm9v= \r\nZm9v", after_padding},
      {"Z", one_character},
      {"Zm9vY", one_character},  // the first four decode, then one is left
      {"Zm9v Y \n", one_character},
      {"Zm9vY=", one_character},
  };
  for (const auto &c : cases) {
    try {
      std::string bytes = decode_base64(c.text);
      ADD_FAILURE() << "decoded \"" << c.text << "\" to " << bytes.size() << " bytes";
    } catch (const ql::datum_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(c.message, e.what()) << "text: " << c.text;
    }
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
  }
  for (size_t len = 0; len <= all.size(); ++len) {
    // Taking the tail makes the text begin at a different byte for each length, so byte values
    // meet different positions within a group of three. At length 0 the start equals the size,
    // which substr allows.
    const std::string bytes = all.substr(all.size() - len);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(bytes, decode_base64(text)) << len;
    // Lines of 76 characters separated by "\r\n".
    size_t line_start = 0;
    for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", line_start)) {
      // A break may come only after a full line: 57 bytes give 76 characters and no break, 58 give
      // 76, a break and 4 more.
      EXPECT_EQ(76u, pos - line_start) << len;
      line_start = pos + 2;
    }
    EXPECT_LE(text.size() - line_start, 76u);
    // Padding completes the last group, so the last line is a multiple of 4 long, or empty for
    // empty input.
    EXPECT_EQ(0u, (text.size() - line_start) % 4);
  }
}

}  // namespace base64_test
}  // namespace
