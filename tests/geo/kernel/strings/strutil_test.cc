// The kernel's text helpers: hexadecimal digits, numbers as text, parsing with a default, the token parsers,
// key:value lists and the printf over a vector.

#include "geo/kernel/strings/strutil.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <string>

#include "geo/kernel/strings/stringprintf.hpp"

namespace geo {
namespace {
namespace strutil_test {

// Compares the text helpers with exact expected strings and values. The hex writers fill a buffer
// of the caller and return a pointer into it, while the token parsers move a cursor of the caller
// through the text. Parsers report failure by a default value or by false, whereas a negative hex
// input or too many printf arguments end the process.
TEST(StrutilTest, HexDigits) {
  char buf[22];
  EXPECT_STREQ("00000000000000ff", FastHex64ToBuffer(255, buf));
  EXPECT_STREQ("ffffffffffffffff", FastHex64ToBuffer(UINT64_MAX, buf));
  EXPECT_STREQ("0000abcd", FastHex32ToBuffer(0xabcd, buf));
  const struct {
    int i;
    const char *digits;
  } cases[] = {{0, "0"}, {255, "ff"}, {0x1234abc, "1234abc"}, {INT32_MAX, "7fffffff"}};
  for (const auto &c : cases) {
    const char *first = FastHexToBuffer(c.i, buf);
    EXPECT_STREQ(c.digits, first) << c.i;
    // Digits are laid down from the back, with the terminator at index 21. For 255 the text "ff"
    // starts at index 19, so the result is not buf itself.
    EXPECT_EQ(buf + 21, first + strlen(first));
  }
  // Higher digits that do not fit the width are dropped: 123456789 in hex keeps its low five,
  // 56789.
  FastHexToFixedWidth(0x123456789, buf, 5);
  EXPECT_STREQ("56789", buf);
}

TEST(StrutilDeathTest, NegativeHex) {
  char buf[22];
  EXPECT_DEATH(FastHexToBuffer(-1, buf),
               "Check failed: i >= 0 FastHexToBuffer\\(\\) wants non-negative integers, not -1");
}

TEST(StrutilTest, NumbersAsText) {
  // Short numbers are padded on the left to seven characters, here five spaces and two digits;
  // longer ones run past that width.
  EXPECT_EQ("     42", Int32ToText(42));
  EXPECT_EQ("-9223372036854775808", Int64ToText(INT64_MIN));
  EXPECT_EQ("18446744073709551615", Uint64ToText(UINT64_MAX));
  EXPECT_EQ("     12", Uint64ToText(12));
  EXPECT_EQ("1.500000", FloatToText(1.5f));
  EXPECT_EQ("00000000000000ff", Uint64ToHexText(255));
  EXPECT_EQ("3/", FormatInt32(3, "%d/"));
  EXPECT_EQ("0x2a", FormatInt64(42, "0x%" PRIx64));
  EXPECT_EQ("2.50", FormatFloat(2.5f, "%.2f"));
  // Cut to the buffer of 80 bytes.
  EXPECT_EQ(79u, FormatInt32(1, "%100d").size());
}

TEST(StrutilTest, ParsingWithADefault) {
  const struct {
    const char *text;
    int base;
    uint64_t value;
  } unsigned_cases[] = {
      {"ff00000000000000", 16, uint64_t{255} << 56}, {"", 16, 7}, {"zz", 16, 7}, {"  12abc", 10, 12},
      {"0x10", 0, 16}, {"010", 0, 8}, {"99999999999999999999999", 10, UINT64_MAX},
  };
  for (const auto &c : unsigned_cases) {
    // The default 7 stands in when no digits are found. Trailing text is ignored, base 0 goes by
    // the prefix ("010" is octal 8), and a number too large gives the maximum, not the default.
    EXPECT_EQ(c.value, ParseUint64OrDefault(c.text, 7, c.base)) << c.text;
  }
  EXPECT_EQ(-12, ParseInt64OrDefault(" -12 and more", 5));
  EXPECT_EQ(5, ParseInt64OrDefault("x", 5));
  EXPECT_EQ(31, ParseInt64OrDefault("0x1f", 5, 0));
  EXPECT_EQ(INT64_MIN, ParseInt64OrDefault("-99999999999999999999", 5));
}

TEST(StrutilTest, TokenParsers) {
  const char *cursor = "12,34";
  int32_t v = 0;
  // Success moves the cursor past the delimiter, ready for the next call.
  EXPECT_TRUE(SplitOneToken(&cursor, ", ", &v));
  EXPECT_EQ(12, v);
  EXPECT_STREQ("34", cursor);
  EXPECT_TRUE(SplitOneToken(&cursor, ", ", &v));
  EXPECT_EQ(34, v);
  // A null cursor marks the end of the text, and a further call on it returns false.
  EXPECT_EQ(nullptr, cursor);
  EXPECT_FALSE(SplitOneToken(&cursor, ", ", &v));
  const char *bad = "12x";
  // A number must be followed by a delimiter or the end. The x is neither, so the call fails and
  // leaves the cursor in place.
  EXPECT_FALSE(SplitOneToken(&bad, ", ", &v));
  EXPECT_STREQ("12x", bad);
  const char *empty = ",3";
  EXPECT_FALSE(SplitOneToken(&empty, ",", &v));

  const char *hex = "ff 0x10";
  uint64_t u = 0;
  EXPECT_TRUE(SplitOneToken(&hex, " ", &u, 16));
  EXPECT_EQ(255u, u);
  EXPECT_TRUE(SplitOneToken(&hex, " ", &u, 0));
  EXPECT_EQ(16u, u);
  const char *reals = "1.5;-2e3";
  double d = 0;
  float f = 0;
  EXPECT_TRUE(SplitOneToken(&reals, ";", &d));
  EXPECT_EQ(1.5, d);
  EXPECT_TRUE(SplitOneToken(&reals, ";", &f));
  EXPECT_EQ(-2000.0f, f);
  // Too large in magnitude for 32 bits, so the 64-bit overload has to parse it in full.
  const char *wide = "-9000000000";
  int64_t w = 0;
  EXPECT_TRUE(SplitOneToken(&wide, ",", &w));
  EXPECT_EQ(-9000000000, w);
}

TEST(StrutilTest, KeyValuePairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char *text;
    bool ok;
    Pairs pairs;
  } cases[] = {
      {"a:1,b:2", true, {{"a", "1"}, {"b", "2"}}},
      {"a:1,b", false, {{"a", "1"}}},
      {"a::1", false, {}},
      {"", true, {}},
      {",a:,,:b,", true, {{"a", ""}, {"", "b"}}},
  };
  for (const auto &c : cases) {
    Pairs pairs;
    // A bad piece turns the result false but does not discard the good pairs. Empty pieces between
    // commas are skipped, while an empty key or value beside a colon is kept.
    EXPECT_EQ(c.ok, SplitKeyValuePairs(c.text, &pairs)) << c.text;
    EXPECT_EQ(c.pairs, pairs) << c.text;
  }
}

TEST(StrutilDeathTest, PrintfOverAVector) {
  std::vector<std::string> v;
  for (int k = 0; k < 32; ++k) {
    v.push_back(std::to_string(k));
  }
  // "%.0s" consumes an argument and prints nothing, so the output shows that the first and the
  // last of the 32 arguments reach their places.
  EXPECT_EQ("0-31-", StringPrintfVector("%s-%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s"
                                        "%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s%s-",
                                        v));
  // The third "%s" has no element in the vector and prints as empty.
  EXPECT_EQ("a b ", StringPrintfVector("%s %s %s", {"a", "b"}));
  // The limit is on the size of the vector: 33 elements are fatal even though the format uses one.
  v.push_back("32");
  EXPECT_DEATH(StringPrintfVector("%s", v),
               "Check failed: \\(v.size\\(\\)\\) <= \\(kStringPrintfVectorMaxArgs\\) StringPrintfVector currently "
               "only supports up to 32 arguments. Feel free to add support for more if you need it.");
}

}  // namespace strutil_test
}  // namespace
}  // namespace geo
