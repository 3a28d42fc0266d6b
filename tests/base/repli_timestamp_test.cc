// Replication timestamps: combining two stamps, and the printed and serialized forms.

#include "base/repli_timestamp.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"

namespace {
namespace repli_timestamp_test {

using archive_test::scripted_read_stream_t;

// Builds stamps from plain numbers for checks of their maximum, printed text and byte form. The
// reserved invalid stamp holds the largest 64-bit value, so an ordinary numeric maximum would let
// it win, and the cases pin down the opposite. The byte form is written once and then read back
// under several versions and from streams that end too soon.
constexpr repli_timestamp_t ts(uint64_t v) { return repli_timestamp_t{v}; }

TEST(ReplTimestampTest, MaxCountsInvalidAsEarliest) {
  const repli_timestamp_t invalid = repli_timestamp_t::invalid;
  struct case_t {
    repli_timestamp_t a, b, expected;
  };
  const std::vector<case_t> cases = {
      {ts(5), ts(9), ts(9)},       {ts(0), ts(0), ts(0)},
      {invalid, ts(0), ts(0)},     {invalid, ts(UINT64_MAX - 1), ts(UINT64_MAX - 1)},
      {invalid, invalid, invalid}, {ts(UINT64_MAX - 1), ts(7), ts(UINT64_MAX - 1)},
  };
  // Both argument orders are tried, so the special treatment of invalid cannot depend on which
  // side it is on.
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, repli_timestamp_max(c.a, c.b)) << c.a.value << " " << c.b.value;
    EXPECT_EQ(c.expected, repli_timestamp_max(c.b, c.a)) << c.b.value << " " << c.a.value;
  }
  EXPECT_EQ(UINT64_MAX, invalid.value);
  EXPECT_LT(ts(3), ts(4));
}

TEST(ReplTimestampTest, PrintsInDecimal) {
  printf_buffer_t buf;
  debug_print(&buf, ts(1234));
  buf.appendf(" ");
  // The invalid stamp has no special text: it prints as its raw value, 2^64 - 1.
  debug_print(&buf, repli_timestamp_t::invalid);
  EXPECT_STREQ("1234 18446744073709551615", buf.c_str());
}

TEST(ReplTimestampTest, SerializesAsEightLittleEndianBytes) {
  write_message_t wm;
  // This is the largest valid stamp, one below invalid, so its lowest byte FE comes first.
  serialize<cluster_version_t::CLUSTER>(&wm, ts(UINT64_MAX - 1));
  serialize<cluster_version_t::CLUSTER>(&wm, ts(0x0102030405060708));
  const std::string bytes = archive_test::message_bytes(wm);
  EXPECT_EQ(std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                        "\x08\x07\x06\x05\x04\x03\x02\x01",
                        16),
            bytes);

  // The stream hands out 3 bytes and then the rest, so the first stamp has to be put together from
  // 3 + 5 bytes. Versions 2 to 8 must all read the same layout.
  for (int v = 2; v <= 8; ++v) {
    scripted_read_stream_t s({bytes.substr(0, 3), bytes.substr(3)});
    repli_timestamp_t a = ts(0), b = ts(0);
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &a));
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &b));
    EXPECT_EQ(ts(UINT64_MAX - 1), a);
    EXPECT_EQ(ts(0x0102030405060708), b);
  }

  // One byte short of a stamp: a stream that ends there reports the end of data, while one that
  // fails there reports an error.
  scripted_read_stream_t short_stream({bytes.substr(0, 7)});
  repli_timestamp_t t = ts(1);
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<cluster_version_t::CLUSTER>(&short_stream, &t));
  scripted_read_stream_t failing({bytes.substr(0, 7)}, archive_test::stream_end_t::error);
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&failing, &t));
}

}  // namespace repli_timestamp_test
}  // namespace
