// Tests of UTF-8 validation, decoding, the code point iterator, and counting and indexing by code point.
#include "base/utf8.hpp"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace utf8_test {

const char *const initial = "Invalid initial byte seen";
const char *const saw_end = "Expected continuation byte, saw end of string";
const char *const saw_other = "Expected continuation byte, saw something else";
const char *const overlong = "Overlong encoding seen";
const char *const beyond = "Non-Unicode character encoded (beyond U+10FFFF)";
const char *const surrogate = "Surrogate character encoded (U+D800 to U+DFFF)";

std::string hex(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buf[4];
    snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  return out;
}

struct validity_case_t {
  std::string bytes;
  const char *explanation;  // "" when valid
  size_t position;
};

const validity_case_t validity_cases[] = {
    {"", "", 0},
    {"abc", "", 0},
    {"\xC3\xA9", "", 0},                          // U+00E9
    {"\xC2\x80", "", 0},                          // U+0080, the smallest two-byte value
    {"\xE0\xA0\x80", "", 0},                      // U+0800, the smallest three-byte value
    {"\xE2\x82\xAC", "", 0},                      // U+20AC
    {"\xF0\x90\x80\x80", "", 0},                  // U+10000, the smallest four-byte value
    {"\xF4\x8F\xBF\xBF", "", 0},                  // U+10FFFF
    {"\xED\x9F\xBF", "", 0},                      // U+D7FF, just below the surrogates
    {"\xEE\x80\x80", "", 0},                      // U+E000, just above them
    {"\xED\xA0\x80", surrogate, 2},               // a high half, U+D800
    {"\xED\xAF\xBF", surrogate, 2},               // U+DBFF
    {"\xED\xB0\x80", surrogate, 2},               // a low half, U+DC00
    {"\xED\xBF\xBF", surrogate, 2},               // U+DFFF
    {"ab\xED\xA0\xBD\xED\xB8\x80", surrogate, 4},  // a pair encoded half by half (CESU-8)
    {"a\xC3\xA9\xF0\x9F\x98\x80z", "", 0},
    {"\xC3", saw_end, 0},
    {"\xE2\x82", saw_end, 1},
    {"\xF0\x9F\x98", saw_end, 2},
    {"ab\xC3", saw_end, 2},
    {"\xC3\x41", saw_other, 0},
    {"\xC3\xC3\xA9", saw_other, 0},
    {"\xE2\x41\x82", saw_other, 0},
    {"\xE2\x82\x41", saw_other, 1},
    {"xy\xF0\x9F\x98\x41", saw_other, 4},
    {"\xC0\x80", overlong, 1},
    {"\xC1\xBF", overlong, 1},                    // U+007F in two bytes
    {"\xE0\x80\x80", overlong, 2},
    {"\xE0\x9F\xBF", overlong, 2},                // U+07FF in three bytes
    {"\xF0\x80\x80\x80", overlong, 3},
    {"\xF0\x8F\xBF\xBF", overlong, 3},            // U+FFFF in four bytes
    {"ab\xC0\x80", overlong, 3},
    {"\xF4\x90\x80\x80", beyond, 3},              // U+110000
    {"\xF7\xBF\xBF\xBF", beyond, 3},
    {"\x80", initial, 0},
    {"\xBF", initial, 0},
    {"\xF8", initial, 0},
    {"\xFF\x80\x80\x80", initial, 0},
    {"\x41\x80", initial, 1},
    {"\xC3\xA9\xA9", initial, 2},
    {"\x80\xC3", initial, 0},                     // only the first error is reported
    {"ab\xC0\x80\xF8", overlong, 3},
};

TEST(Utf8Test, ValidationTable) {
  for (const validity_case_t &c : validity_cases) {
    SCOPED_TRACE(hex(c.bytes));
    bool valid = c.explanation[0] == '\0';
    const char *begin = c.bytes.data();
    const char *end = begin + c.bytes.size();
    EXPECT_EQ(valid, utf8::is_valid(c.bytes));
    EXPECT_EQ(valid, utf8::is_valid(begin, end));
    EXPECT_EQ(valid, utf8::is_valid(c.bytes.c_str()));

    utf8::invalid_reason_t from_string{"stale", 99};
    utf8::invalid_reason_t from_range{"stale", 99};
    utf8::invalid_reason_t from_c_str{"stale", 99};
    EXPECT_EQ(valid, utf8::is_valid(c.bytes, &from_string));
    EXPECT_EQ(valid, utf8::is_valid(begin, end, &from_range));
    EXPECT_EQ(valid, utf8::is_valid(c.bytes.c_str(), &from_c_str));
    for (const utf8::invalid_reason_t &reason : {from_string, from_range, from_c_str}) {
      EXPECT_STREQ(c.explanation, reason.explanation);
      EXPECT_EQ(valid ? 0 : c.position, reason.position);
    }
  }
}

// Every byte on its own: ASCII is valid, a lead byte lacks its continuation, anything else cannot start a sequence.
TEST(Utf8Test, EverySingleByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string bytes(1, static_cast<char>(b));
    const char *expected = b < 0x80 ? "" : b < 0xC0 ? initial : b < 0xF8 ? saw_end : initial;
    utf8::invalid_reason_t reason;
    EXPECT_EQ(expected[0] == '\0', utf8::is_valid(bytes, &reason));
    EXPECT_STREQ(expected, reason.explanation);
    EXPECT_EQ(0u, reason.position);
  }
}

// A bounded range may hold NUL bytes; a C string ends at the first one.
TEST(Utf8Test, NulBytes) {
  std::string text("ab\0\x80", 4);
  utf8::invalid_reason_t reason;
  EXPECT_FALSE(utf8::is_valid(text, &reason));
  EXPECT_STREQ(initial, reason.explanation);
  EXPECT_EQ(3u, reason.position);
  EXPECT_TRUE(utf8::is_valid(text.c_str()));

  std::string cut("\xE2\x82\0\xAC", 4);
  EXPECT_FALSE(utf8::is_valid(cut, &reason));
  EXPECT_STREQ(saw_other, reason.explanation);
  EXPECT_EQ(1u, reason.position);
  EXPECT_FALSE(utf8::is_valid(cut.c_str(), &reason));
  EXPECT_STREQ(saw_end, reason.explanation);
  EXPECT_EQ(1u, reason.position);
}

struct decode_case_t {
  std::string bytes;
  char32_t codepoint;
  size_t consumed;
  const char *explanation;
  size_t position;
};

TEST(Utf8Test, DecodeNext) {
  const decode_case_t cases[] = {
      {"A", U'A', 1, "", 0},
      {"\xC3\xA9\x41", 0xE9, 2, "", 0},
      {"\xE2\x82\xAC", 0x20AC, 3, "", 0},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, "", 0},
      {"\xED\xA0\x80\x41", 0xFFFD, 3, surrogate, 2},
      {"\x80\x41", 0xFFFD, 1, initial, 0},
      {"\xF8\x41", 0xFFFD, 1, initial, 0},
      {"\xC3", 0xFFFD, 1, saw_end, 0},
      {"\xC3\x41", 0xFFFD, 1, saw_other, 0},
      {"\xE2\x82", 0xFFFD, 2, saw_end, 1},
      {"\xE2\x82\x41", 0xFFFD, 2, saw_other, 1},
      {"\xF0\x9F\x98\xC3\xA9", 0xFFFD, 3, saw_other, 2},
      {"\xC0\x80\x41", 0xFFFD, 2, overlong, 1},
      {"\xE0\x80\x80", 0xFFFD, 3, overlong, 2},
      {"\xF0\x80\x80\x80\x41", 0xFFFD, 4, overlong, 3},
      {"\xF4\x90\x80\x80", 0xFFFD, 4, beyond, 3},
  };
  for (const decode_case_t &c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    // Decoded from the middle of a range: positions are counted from the sequence, not the range.
    std::string text = "xy" + c.bytes;
    const char *start = text.data() + 2;
    char32_t codepoint = 0;
    utf8::invalid_reason_t reason{"stale", 99};
    const char *next = utf8::decode_next(start, text.data() + text.size(), &codepoint, &reason);
    EXPECT_EQ(c.consumed, static_cast<size_t>(next - start));
    EXPECT_EQ(static_cast<uint32_t>(c.codepoint), static_cast<uint32_t>(codepoint));
    EXPECT_STREQ(c.explanation, reason.explanation);
    EXPECT_EQ(c.position, reason.position);
  }

  const char *text = "abc";
  char32_t codepoint = U'q';
  utf8::invalid_reason_t reason{"stale", 99};
  EXPECT_EQ(text + 3, utf8::decode_next(text + 3, text + 3, &codepoint, &reason));
  EXPECT_STREQ("", reason.explanation);
  EXPECT_EQ(static_cast<uint32_t>(U'q'), static_cast<uint32_t>(codepoint));
}

struct yielded_t {
  uint32_t codepoint;
  std::string explanation;
  size_t position;
  bool operator==(const yielded_t &other) const = default;
};

std::vector<yielded_t> collect(utf8::codepoint_iterator_t it) {
  std::vector<yielded_t> out;
  for (; it != utf8::codepoint_iterator_t(); ++it) {
    out.push_back({static_cast<uint32_t>(*it), it.reason().explanation, it.reason().position});
  }
  return out;
}

TEST(Utf8Test, IteratorOverMixedText) {
  // Offsets: a 0, C3 A9 1-2, E2 82 3-4 broken by b 5, F0 9F 98 80 6-9, 80 10, C0 80 11-12.
  std::string text = "a\xC3\xA9\xE2\x82" "b\xF0\x9F\x98\x80\x80\xC0\x80";
  const std::vector<yielded_t> expected = {
      {U'a', "", 0},     {0xE9, "", 0},         {0xFFFD, saw_other, 4}, {U'b', "", 0},
      {0x1F600, "", 0},  {0xFFFD, initial, 10}, {0xFFFD, overlong, 12},
  };
  EXPECT_EQ(expected, collect(utf8::codepoint_iterator_t(text)));
  EXPECT_EQ(expected, collect(utf8::codepoint_iterator_t(text.data(), text.data() + text.size())));
  EXPECT_EQ(expected, collect(utf8::codepoint_iterator_t(text.c_str())));
  EXPECT_TRUE(collect(utf8::codepoint_iterator_t("")).empty());
}

TEST(Utf8Test, IteratorEquality) {
  std::string text = "a\xC3\xA9";
  std::string same = text;
  utf8::codepoint_iterator_t end;
  utf8::codepoint_iterator_t first(text);
  utf8::codepoint_iterator_t second = first;
  ++second;

  EXPECT_TRUE(first == utf8::codepoint_iterator_t(text));
  EXPECT_FALSE(first == utf8::codepoint_iterator_t(same));  // the same bytes elsewhere are another range
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(second == end);

  // At the last code point and past it, the position is the end of the range in both: only the latter is the end.
  utf8::codepoint_iterator_t past = second;
  ++past;
  EXPECT_FALSE(second == past);
  EXPECT_TRUE(past == end);
  EXPECT_TRUE(utf8::codepoint_iterator_t(same) != end);
  EXPECT_TRUE(utf8::codepoint_iterator_t(text.data(), text.data()) == end);
  EXPECT_EQ(2, std::distance(utf8::codepoint_iterator_t(text), end));
}

TEST(Utf8Test, CodepointCount) {
  EXPECT_EQ(0u, utf8::codepoint_count(std::string()));
  EXPECT_EQ(3u, utf8::codepoint_count(std::string("abc")));
  EXPECT_EQ(3u, utf8::codepoint_count(std::string("\x61\xC3\xA9\x62")));
  EXPECT_EQ(3u, utf8::codepoint_count("\x61\xC3\xA9\x62"));
  EXPECT_EQ(0u, utf8::codepoint_count(std::string("\x80\xBF\x80\x80\x80\x80\x80\x80\x80")));
  EXPECT_EQ(9u, utf8::codepoint_count(std::string("\xC0\xFF\x7F\x00\xF8\xE0\x41\x01\xC1", 9)));
  const char *text = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC" "ab";
  EXPECT_EQ(7u, utf8::codepoint_count(text, text + strlen(text)));

  // Every length and alignment against a byte-by-byte count, so that whole words and the tail both count.
  std::string mixed;
  for (int i = 0; i < 6; ++i) mixed += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xFF";
  for (size_t from = 0; from < 16; ++from) {
    for (size_t to = from; to <= mixed.size(); ++to) {
      size_t expected = 0;
      for (size_t i = from; i < to; ++i) expected += (static_cast<unsigned char>(mixed[i]) & 0xC0) != 0x80;
      ASSERT_EQ(expected, utf8::codepoint_count(mixed.data() + from, mixed.data() + to)) << from << ".." << to;
    }
  }
}

TEST(Utf8Test, ByteOffsetOfCodepoint) {
  struct offset_case_t {
    std::string text;
    size_t n;
    size_t offset;
  };
  const offset_case_t cases[] = {
      {"\x61\xC3\xA9\x62", 0, 0},
      {"\x61\xC3\xA9\x62", 1, 1},
      {"\x61\xC3\xA9\x62", 2, 3},
      {"\x61\xC3\xA9\x62", 3, 4},
      {"\x61\xC3\xA9\x62", 5, 4},        // clamped to the length
      {"\x61\xC3\xA9\x62", SIZE_MAX, 4},
      {"\xF0\x9F\x98\x80x", 1, 4},
      {"\xF0\x9F\x98\x80", 1, 4},
      {"", 0, 0},
      {"", 3, 0},
      {"\x80\x80x", 0, 2},               // continuation bytes after the n-th code point are passed
      {"a\x80\x80x", 1, 3},
  };
  for (const offset_case_t &c : cases) {
    SCOPED_TRACE(hex(c.text) + "n=" + std::to_string(c.n));
    EXPECT_EQ(c.offset, utf8::byte_offset_of_codepoint(c.text, c.n));
    EXPECT_EQ(c.offset, utf8::byte_offset_of_codepoint(c.text.data(), c.text.data() + c.text.size(), c.n));
    EXPECT_EQ(c.offset, utf8::byte_offset_of_codepoint(c.text.c_str(), c.n));
  }
}

}  // namespace utf8_test
}  // namespace
