// Secondary-index build status: folding several parts into one, and the 26-byte serialized form.

#include "datum/sindex_build_status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"

namespace {
namespace sindex_build_status_test {

TEST(SindexBuildStatusTest, Accumulate) {
  sindex_build_status_t a;
  a.processed = 1;
  a.total = 10;
  a.ready = true;
  a.outdated = true;
  a.start_time = 50;
  sindex_build_status_t b;
  b.processed = 2;
  b.total = 5;
  b.ready = false;
  b.start_time = 20;
  a.accumulate(b);
  EXPECT_EQ(3, a.processed);
  EXPECT_EQ(15, a.total);
  EXPECT_FALSE(a.ready);
  EXPECT_TRUE(a.outdated);
  EXPECT_EQ(20u, a.start_time);
}

TEST(SindexBuildStatusTest, SerializedForm) {
  sindex_build_status_t s;
  s.processed = 1.5;
  s.total = 3;
  s.ready = true;
  s.outdated = false;
  s.start_time = 0x0102030405060708ull;
  write_message_t wm;
  serialize_sindex_build_status(&wm, s);
  vector_stream_t out;
  ASSERT_EQ(0, send_write_message(&out, &wm));
  std::string bytes(out.vector().begin(), out.vector().end());
  ASSERT_EQ(26u, bytes.size());
  EXPECT_EQ(std::string("\x01\x00\x08\x07\x06\x05\x04\x03\x02\x01", 10), bytes.substr(16));

  buffer_read_stream_t in(bytes.data(), bytes.size());
  sindex_build_status_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_sindex_build_status(&in, &back));
  EXPECT_EQ(1.5, back.processed);
  EXPECT_EQ(3, back.total);
  EXPECT_TRUE(back.ready);
  EXPECT_EQ(s.start_time, back.start_time);

  std::string bad_bool = bytes;
  bad_bool[16] = 2;
  buffer_read_stream_t bad(bad_bool.data(), bad_bool.size());
  EXPECT_EQ(archive_result_t::RANGE_ERROR, deserialize_sindex_build_status(&bad, &back));
  buffer_read_stream_t cut(bytes.data(), 20);
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_sindex_build_status(&cut, &back));
}

}  // namespace sindex_build_status_test
}  // namespace
