// Writing into and reading from vectors of bytes: whole messages in and out, starting offsets, handing the bytes
// back with swap, and the crashes for positions outside the vector.

#include "base/archive/vector_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace vector_stream_test {

std::vector<char> bytes_of(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

TEST(ArchiveVectorStream, CollectsWritesAndHandsThemOver) {
  write_message_t wm;
  const std::string big(9000, 'x');
  serialize<cluster_version_t::CLUSTER>(&wm, big);
  vector_stream_t out;
  // Reserving may change only the capacity. The size check further down would count any bytes it
  // added.
  out.reserve(20000);
  EXPECT_GE(out.vector().capacity(), 20000u);
  ASSERT_EQ(0, send_write_message(&out, &wm));
  EXPECT_EQ(3, out.write("abc", 3));
  // An empty write reports 0 and adds nothing, so only the three bytes of "abc" are counted on top
  // of the message.
  EXPECT_EQ(0, out.write("", 0));
  ASSERT_EQ(wm.size() + 3, out.vector().size());

  std::vector<char> taken = bytes_of("old");
  // The exchange goes both ways: the collected bytes land in taken and "old" becomes the content
  // of the stream.
  out.swap(&taken);
  EXPECT_EQ(bytes_of("old"), out.vector());
  EXPECT_EQ(wm.size() + 3, taken.size());

  vector_read_stream_t in(std::move(taken));
  std::string read_back;
  // The string must be read to its exact end, or the "abc" written after it would not come out
  // whole below.
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &read_back));
  EXPECT_EQ(big, read_back);
  char rest[8];
  // Asking for 8 bytes with 3 left gives a short read, and the next read returns 0 for the end.
  EXPECT_EQ(3, in.read(rest, sizeof(rest)));
  EXPECT_EQ("abc", std::string(rest, 3));
  EXPECT_EQ(0, in.read(rest, sizeof(rest)));
}

TEST(ArchiveVectorStream, ReadsFromAnOffsetAndSwapsBytesAndPosition) {
  // Offset 1 skips 'a', so the first read yields 'b' and moves the position to 2.
  vector_read_stream_t s(bytes_of("abc"), 1);
  char buf[8];
  EXPECT_EQ(1, s.read(buf, 1));
  EXPECT_EQ('b', buf[0]);

  std::vector<char> other = bytes_of("wxyz");
  int64_t pos = 3;
  // Bytes and position travel together: 2 comes out with "abc", and 3 goes in with "wxyz", leaving
  // just 'z' to read.
  s.swap(&other, &pos);
  EXPECT_EQ(bytes_of("abc"), other);
  EXPECT_EQ(2, pos);
  EXPECT_EQ(1, s.read(buf, sizeof(buf)));
  EXPECT_EQ('z', buf[0]);
  EXPECT_EQ(0, s.read(buf, sizeof(buf)));

  // A position equal to the size is allowed and means that nothing is left; one further is refused
  // in the next test.
  vector_read_stream_t at_end(bytes_of("abc"), 3);
  EXPECT_EQ(0, at_end.read(buf, sizeof(buf)));
}

TEST(ArchiveVectorStream, PositionsOutsideTheVectorAreBrokenInvariants) {
  struct case_t {
    std::function<void()> body;
    std::string message;
  };
  // In the last case the position 3 would fit the old "abc" but not the incoming "ab", so swap has
  // to check the new pair. A negative position has its own message, since the other check casts to
  // unsigned.
  const std::vector<case_t> cases = {
      {[] { vector_read_stream_t s(bytes_of("abc"), 4); },
       "Guarantee failed: [static_cast<uint64_t>(pos_) <= vec_.size()] "},
      {[] { vector_read_stream_t s(bytes_of("abc"), -1); }, "Guarantee failed: [pos_ >= 0] "},
      {[] {
         vector_read_stream_t s(bytes_of("abc"));
         std::vector<char> other = bytes_of("ab");
         int64_t pos = 3;
         s.swap(&other, &pos);
       },
       "Guarantee failed: [static_cast<uint64_t>(pos_) <= vec_.size()] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message)) << c.message;
  }
}

}  // namespace vector_stream_test
}  // namespace
