// Unsigned varints: their bytes for values around every group boundary, and reading them back from streams that
// end, fail, or carry more than 64 bits.

#include "base/archive/varint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace varint_test {

using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;

// Nine 0xFF bytes hold 63 value bits and all ask for another byte, so whatever a case appends is
// the tenth byte, where only bit 63 still fits.
const std::string nine_ff(9, '\xFF');

TEST(Varint, BytesOfValuesAtGroupBoundaries) {
  struct case_t {
    uint64_t value;
    std::string bytes;
  };
  // Each byte carries seven value bits, lowest group first, and its high bit says that more
  // follow. 300 is 2 * 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02. Neighbours such
  // as 127 and 128 sit on either side of a point where the length grows.
  const std::vector<case_t> cases = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {127, "\x7F"},
      {128, "\x80\x01"},
      {300, "\xAC\x02"},
      {16383, "\xFF\x7F"},
      {16384, "\x80\x80\x01"},
      {(1ull << 56) - 1, std::string(7, '\xFF') + "\x7F"},
      {1ull << 56, std::string(8, '\x80') + "\x01"},
      {(1ull << 63) - 1, std::string(8, '\xFF') + "\x7F"},
      {1ull << 63, std::string(9, '\x80') + "\x01"},
      {UINT64_MAX, nine_ff + "\x01"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.value);
    char buf[varint_uint64_max_size];
    const size_t n = encode_varint_uint64(c.value, buf);
    // The string is built from the returned count, because zero encodes as a NUL byte and would
    // vanish from a C string.
    EXPECT_EQ(c.bytes, std::string(buf, n));
    EXPECT_EQ(c.bytes.size(), varint_uint64_serialized_size(c.value));

    write_message_t wm;
    serialize_varint_uint64(&wm, c.value);
    EXPECT_EQ(c.bytes, message_bytes(wm));

    // The extra text after the number shows that the reader stops by itself: the consumed count
    // must equal the encoded length.
    scripted_read_stream_t s({c.bytes + "rest"});
    // No case has this value, so a reader that reports success without storing a result is
    // noticed.
    uint64_t out = 12345;
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize_varint_uint64(&s, &out));
    EXPECT_EQ(c.value, out);
    EXPECT_EQ(c.bytes.size(), s.consumed());
  }
}

TEST(Varint, ReadingStopsAtTheFirstByteThatEndsOrBreaksTheNumber) {
  // A read that does not succeed must leave the output as it was, which this marker makes visible.
  constexpr uint64_t untouched = 0xDEADBEEF;
  struct case_t {
    std::string bytes;
    stream_end_t end;
    archive_result_t result;
    uint64_t value;
    size_t consumed;
  };
  // In the ten-byte success case the value 1 is padded with empty groups, which is fine because
  // the tenth byte is 0. A tenth byte of 0x02 would set bit 64. The offending byte itself counts
  // as consumed, hence 10 in the range errors.
  const std::vector<case_t> cases = {
      // Non-minimal forms are accepted.
      {std::string("\x80\x00", 2), stream_end_t::eof, archive_result_t::SUCCESS, 0, 2},
      {std::string("\x81\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10), stream_end_t::eof, archive_result_t::SUCCESS, 1,
       10},
      // The tenth byte carries only the top bit and must end the number; an eleventh byte is never read.
      {nine_ff + "\x02", stream_end_t::eof, archive_result_t::RANGE_ERROR, untouched, 10},
      {nine_ff + "\x81\x01", stream_end_t::eof, archive_result_t::RANGE_ERROR, untouched, 10},
      {nine_ff + "\xFF\x01", stream_end_t::eof, archive_result_t::RANGE_ERROR, untouched, 10},
      {std::string(10, '\x80') + std::string("\x00", 1), stream_end_t::eof, archive_result_t::RANGE_ERROR, untouched,
       10},
      // The stream ends or fails inside the number.
      {"", stream_end_t::eof, archive_result_t::SOCK_EOF, untouched, 0},
      {"", stream_end_t::error, archive_result_t::SOCK_ERROR, untouched, 0},
      {"\x80\x80", stream_end_t::eof, archive_result_t::SOCK_EOF, untouched, 2},
      {nine_ff, stream_end_t::eof, archive_result_t::SOCK_EOF, untouched, 9},
      {"\xFF", stream_end_t::error, archive_result_t::SOCK_ERROR, untouched, 1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    scripted_read_stream_t s({c.bytes}, c.end);
    uint64_t out = untouched;
    EXPECT_EQ(c.result, deserialize_varint_uint64(&s, &out));
    EXPECT_EQ(c.value, out);
    EXPECT_EQ(c.consumed, s.consumed());
  }
}

// A stream that claims to have delivered two bytes when asked for one.
class overreporting_stream_t : public read_stream_t {
 public:
  // Only one byte is stored, as requested, so the count alone is wrong. It is neither a delivered
  // byte, an end nor an error, and the reader has to stop instead of picking one of those results.
  int64_t read(void *p, int64_t) override {
    *static_cast<char *>(p) = 1;
    return 2;
  }
};

TEST(Varint, AnImpossibleReadCountIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        overreporting_stream_t s;
        uint64_t out;
        (void)deserialize_varint_uint64(&s, &out);
      },
      "Unreachable code: deserialize_varint_uint64: read: unexpected result"));
}

}  // namespace varint_test
}  // namespace
