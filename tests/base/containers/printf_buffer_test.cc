// Formatting into the inline buffer and its growth onto the heap.

#include "base/containers/printf_buffer.hpp"

#include <gtest/gtest.h>

namespace {
namespace printf_buffer_test {

TEST(PrintfBuffer, InlineUntilTheTextOutgrowsIt) {
  // With its terminating null, this text takes 1000 bytes, the most that stays inline. One
  // character more needs 1001 bytes and moves to the heap with a capacity of 1024. The later
  // append needs 1501 bytes, so the capacity becomes 2048.
  printf_buffer_t small("%s", std::string(999, 'a').c_str());
  EXPECT_TRUE(small.is_inline());
  EXPECT_EQ(999, small.size());

  printf_buffer_t full("%s", std::string(1000, 'b').c_str());
  EXPECT_FALSE(full.is_inline());
  EXPECT_EQ(1024, full.capacity());
  EXPECT_EQ(std::string(1000, 'b'), full.c_str());

  full.appendf("%s", std::string(500, 'c').c_str());
  EXPECT_EQ(2048, full.capacity());
  EXPECT_EQ(1500, full.size());
  EXPECT_EQ(std::string(1000, 'b') + std::string(500, 'c'), full.c_str());
}

TEST(PrintfBuffer, AppendsAcrossTheInlineBoundary) {
  printf_buffer_t buf;
  std::string expected;
  // The text comes to 10 * 2 + 90 * 3 + 200 * 4 = 1090 characters, so one of the later appends
  // crosses from inline storage to the heap and must carry the earlier text along.
  for (int i = 0; i < 300; ++i) {
    buf.appendf("%d,", i);
    expected += std::to_string(i) + ",";
  }
  EXPECT_EQ(expected, std::string(buf.c_str(), buf.size()));
  EXPECT_EQ(static_cast<int64_t>(expected.size()), buf.size());
}

TEST(PrintfBuffer, Strprintf) {
  EXPECT_EQ("x=5 y=abc", strprintf("x=%d y=%s", 5, "abc"));
  EXPECT_EQ(std::string(5000, 'z'), strprintf("%s", std::string(5000, 'z').c_str()));
  EXPECT_EQ("", strprintf("%s", ""));
}

TEST(PrintfBuffer, DebugQuotedString) {
  printf_buffer_t buf;
  // An array without a terminating null: the length passed below is what bounds the read.
  const uint8_t bytes[] = {'a', '\t', 0x7f, '"'};
  debug_print_quoted_string(&buf, bytes, sizeof(bytes));
  EXPECT_STREQ("\"a\\t\\x7f\\\"\"", buf.c_str());

  printf_buffer_t more;
  debug_print(&more, std::string("\n\r\\ok\x01\xff", 7));
  EXPECT_STREQ("\"\\n\\r\\\\ok\\x01\\xff\"", more.c_str());
}

}  // namespace printf_buffer_test
}  // namespace
