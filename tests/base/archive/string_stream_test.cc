// Strings as streams: messages in and out, start offsets, handing the bytes back with swap, and the crashes for
// positions outside the string.

#include "base/archive/string_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/archive/stl_types.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace string_stream_test {

TEST(ArchiveStringStream, CollectsWritesAndReadsFromAnOffset) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, std::string(5000, 'z'));
  serialize<cluster_version_t::CLUSTER>(&wm, static_cast<uint64_t>(77));
  string_stream_t out;
  ASSERT_EQ(0, send_write_message(&out, &wm));
  // A write of zero bytes succeeds with 0 and adds nothing, as the size check after it confirms.
  EXPECT_EQ(0, out.write("", 0));
  EXPECT_EQ(wm.size(), out.str().size());

  // Moves the collected bytes out, so the size check has to come first and the writing stream is
  // not used again.
  string_read_stream_t in(std::move(out.str()), 0);
  std::string s;
  uint64_t n = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &s));
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &n));
  EXPECT_EQ(std::string(5000, 'z'), s);
  EXPECT_EQ(77u, n);
  char c;
  EXPECT_EQ(0, in.read(&c, 1));

  // Offset 1 skips the "a", so only two bytes can be read.
  string_read_stream_t abc(std::string("abc"), 1);
  char buf[8];
  EXPECT_EQ(2, abc.read(buf, sizeof(buf)));
  EXPECT_EQ("bc", std::string(buf, 2));
  EXPECT_EQ(0, abc.read(buf, sizeof(buf)));

  // swap hands back the bytes and the position, and takes new ones.
  std::string other = "wxyz";
  int64_t pos = 3;
  // The stream began at 1 and read two bytes, so it gives back position 3. The new position 3 in
  // "wxyz" leaves just the "z" to read.
  abc.swap(&other, &pos);
  EXPECT_EQ("abc", other);
  EXPECT_EQ(3, pos);
  EXPECT_EQ(1, abc.read(buf, sizeof(buf)));
  EXPECT_EQ('z', buf[0]);
}

TEST(ArchiveStringStream, PositionsOutsideTheStringCrash) {
  // The end of the string is still a valid offset: 3 would be accepted for "abc", 4 is not. A
  // negative offset has its own condition, checked by its own message.
  const struct {
    std::function<void()> body;
    const char *condition;
  } cases[] = {
      {[] { string_read_stream_t s(std::string("abc"), 4); }, "[static_cast<uint64_t>(offset) <= source.size()]"},
      {[] { string_read_stream_t s(std::string("abc"), -1); }, "[offset >= 0]"},
      {[] {
         string_read_stream_t s(std::string("abc"), 0);
         std::string other = "x";
         // Position 2 would fit the old "abc" but not the incoming "x": swap checks the new
         // position against the new string.
         int64_t pos = 2;
         s.swap(&other, &pos);
       },
       "[static_cast<uint64_t>(offset) <= source.size()]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.condition);
    // Matching the condition's text makes sure the body stopped at the intended check and not at
    // some other one.
    EXPECT_TRUE(test_support::stops_with(c.body, std::string("Guarantee failed: ") + c.condition));
  }
}

}  // namespace string_stream_test
}  // namespace
