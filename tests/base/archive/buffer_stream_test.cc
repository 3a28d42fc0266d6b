// Reading values from a byte range in memory, and the position that tells how much of it they took.

#include "base/archive/buffer_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/stl_types.hpp"

namespace {
namespace buffer_stream_test {

TEST(ArchiveBufferStream, ReadsInOrderAndTellsThePosition) {
  const std::string bytes = "hello world";
  buffer_read_stream_t s(bytes.data(), bytes.size());
  char buf[32];
  // A read of zero bytes must not move the position: the next read still starts at "h".
  EXPECT_EQ(0, s.read(buf, 0));
  EXPECT_EQ(5, s.read(buf, 5));
  EXPECT_EQ("hello", std::string(buf, 5));
  EXPECT_EQ(5, s.tell());
  EXPECT_EQ(6, s.read(buf, sizeof(buf)));
  EXPECT_EQ(" world", std::string(buf, 6));
  EXPECT_EQ(11, s.tell());
  EXPECT_EQ(0, s.read(buf, sizeof(buf)));
  EXPECT_EQ(11, s.tell());

  // A null pointer is accepted together with length 0, and the first read already reports the end.
  buffer_read_stream_t empty(nullptr, 0);
  EXPECT_EQ(0, empty.read(buf, sizeof(buf)));
}

TEST(ArchiveBufferStream, TellShowsWhereEachValueEnded) {
  // The length is explicit because the literal contains zero bytes: 1 + 3 + 1 + 4 + 4 = 13. The
  // literal is split after \x03 because a hex escape would otherwise swallow "abc" as further
  // digits.
  const std::string bytes("\x03" "abc" "\x01" "\x2A\x00\x00\x00" "tail", 13);
  buffer_read_stream_t s(bytes.data(), bytes.size());
  std::string str;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&s, &str));
  EXPECT_EQ("abc", str);
  EXPECT_EQ(4, s.tell());
  bool b = false;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&s, &b));
  EXPECT_TRUE(b);
  uint32_t n = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_uint32(&s, &n));
  EXPECT_EQ(42u, n);
  EXPECT_EQ(9, s.tell());
  uint64_t too_long = 0;
  // Only the 4 bytes of "tail" remain where 8 are needed. The failed read still uses them up, so
  // the position ends at 13 and not at 9.
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_uint64(&s, &too_long));
  EXPECT_EQ(13, s.tell());
}

}  // namespace buffer_stream_test
}  // namespace
