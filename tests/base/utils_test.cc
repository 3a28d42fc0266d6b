// Strict number parsing, log-text sanitising, hex digits and random bytes.

#include "base/utils.hpp"

#include <math.h>

#include <gtest/gtest.h>

namespace {
namespace utils_test {

// Only the whole text counts as a number: leading space is skipped, but a trailing character, a
// minus sign or no digits at all is refused. 18446744073709551616 is 2^64, one more than a
// uint64_t holds.
TEST(StrictParsers, Unsigned) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},  {"12x", false}, {"-1", false}, {"18446744073709551616", false},
      {"18446744073709551615", true}, {"0", true}, {" 7", true}, {"x", false},
  };
  for (const auto &[text, ok] : cases) {
    // Starting from 99 shows that a refusal writes 0 rather than leaving the variable alone.
    uint64_t out = 99;
    EXPECT_EQ(ok, strtou64_strict(text, 10, &out)) << text;
    if (!ok) {
      EXPECT_EQ(0u, out) << text;
    }
  }
  uint64_t out;
  ASSERT_TRUE(strtou64_strict("18446744073709551615", 10, &out));
  EXPECT_EQ(UINT64_MAX, out);
  ASSERT_TRUE(strtou64_strict("ff", 16, &out));
  EXPECT_EQ(255u, out);
}

TEST(StrictParsers, Signed) {
  // The range is lopsided: -2^63 fits in an int64_t, while +2^63 is one too many.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"-9223372036854775808", true}, {"9223372036854775808", false}, {"9223372036854775807", true},
      {"-9223372036854775809", false}, {"", false}, {"-", false}, {"5 ", false},
  };
  for (const auto &[text, ok] : cases) {
    int64_t out = 99;
    EXPECT_EQ(ok, strtoi64_strict(text, 10, &out)) << text;
    if (!ok) {
      EXPECT_EQ(0, out) << text;
    }
  }
  int64_t out;
  ASSERT_TRUE(strtoi64_strict("-9223372036854775808", 10, &out));
  EXPECT_EQ(INT64_MIN, out);
}

// On refusal the end pointer goes back to the very start, before any leading spaces, so a caller
// can tell a refusal from a parsed 0. On success it stops after the last digit.
TEST(StrictParsers, NonnegativeLeavesEndAtStartOnRefusal) {
  const char *end;
  const char *neg = "  -5";
  EXPECT_EQ(0u, strtou64_nonnegative(neg, &end, 10));
  EXPECT_EQ(neg, end);
  const char *big = "99999999999999999999";
  EXPECT_EQ(0u, strtou64_nonnegative(big, &end, 10));
  EXPECT_EQ(big, end);
  const char *ok = " 42rest";
  EXPECT_EQ(42u, strtou64_nonnegative(ok, &end, 10));
  EXPECT_STREQ("rest", end);
}

// Tab and newline become spaces, other unprintable bytes become '?'. Replacement goes byte by
// byte, so the two-byte C3 A9 gives two marks. 7F is refused while its neighbour '~' (7E) is kept.
TEST(SanitizeForLog, ControlAndHighBytes) {
  EXPECT_EQ("a b c", sanitize_for_log("a\tb\nc"));
  EXPECT_EQ("?", sanitize_for_log("\x01"));
  EXPECT_EQ("??", sanitize_for_log("\xc3\xa9"));
  EXPECT_EQ("?~ ", sanitize_for_log("\x7f~ "));
}

TEST(HexDigits, BothWays) {
  EXPECT_EQ('0', int_to_hex_digit(0));
  EXPECT_EQ('9', int_to_hex_digit(9));
  EXPECT_EQ('A', int_to_hex_digit(10));
  EXPECT_EQ('F', int_to_hex_digit(15));
  for (int i = 0; i < 16; ++i) {
    int back;
    ASSERT_TRUE(hex_digit_to_int(int_to_hex_digit(i), &back));
    EXPECT_EQ(i, back);
  }
  int v;
  EXPECT_TRUE(hex_digit_to_int('f', &v));
  EXPECT_EQ(15, v);
  // Mostly the direct neighbours of the accepted ranges: '/' and ':' enclose the digits, '@' and
  // 'G' enclose A to F, '`' and 'g' enclose a to f.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_FALSE(hex_digit_to_int(c, &v)) << c;
}

TEST(DoubleIsFinite, Classes) {
  EXPECT_TRUE(double_is_finite(0.0));
  EXPECT_TRUE(double_is_finite(-1.5));
  // The smallest subnormal double, still finite.
  EXPECT_TRUE(double_is_finite(5e-324));
  EXPECT_FALSE(double_is_finite(INFINITY));
  EXPECT_FALSE(double_is_finite(-INFINITY));
  EXPECT_FALSE(double_is_finite(NAN));
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // Two draws of 64 bytes agree only with negligible probability; a buffer left untouched would agree.
  std::string a(64, '\0'), b(64, '\0');
  get_random_bytes(a.data(), a.size());
  get_random_bytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // Catches a first call that wrote nothing, which the comparison above would miss if the second
  // call did write.
  EXPECT_NE(std::string(64, '\0'), a);
}

}  // namespace utils_test
}  // namespace
