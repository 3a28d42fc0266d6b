// Datum strings: the wire form in the shared buffer, byte order and equality, concatenation.

#include "datum/datum_string.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/containers/printf_buffer.hpp"

namespace {
namespace datum_string_test {

// Reads up to the safety boundary, so the result holds everything from the ref's offset to the end
// of the buffer. That equals the wire form only for a string that ends its buffer, as the ones
// checked with it do.
std::string wire_bytes(const datum_string_t &s) {
  const shared_buffer_ref_t &ref = s.buf_ref();
  return std::string(ref.get(), ref.get_safety_boundary());
}

TEST(DatumStringTest, WireFormInTheBuffer) {
  datum_string_t empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(std::string("\x00", 1), wire_bytes(empty));

  datum_string_t long_one(std::string(128, 'a'));
  EXPECT_EQ(128u, long_one.size());
  // 128 does not fit in seven bits, so the length takes two bytes: the low seven bits are 0 with
  // the continuation bit set (0x80), then 1. With the 128 characters that makes 130 bytes.
  EXPECT_EQ("\x80\x01", wire_bytes(long_one).substr(0, 2));
  EXPECT_EQ(130u, long_one.serialized_size());

  std::string with_nuls("a\0b\0", 4);
  datum_string_t s(with_nuls);
  EXPECT_EQ(with_nuls, s.to_std());
  EXPECT_EQ(4u, s.size());
  EXPECT_EQ(0, memcmp(s.data(), with_nuls.data(), 4));
}

TEST(DatumStringTest, UnsignedByteOrder) {
  struct case_t {
    std::string a, b;
    int expected;
  };
  // As unsigned bytes 0xff is above 0x7f; as signed chars it would be -1 and sort first. For `b`
  // against `abc` the first differing byte decides, not the length.
  const case_t cases[] = {
      {"ab", "abc", -1}, {"abc", "abd", -1}, {"abc", "abc", 0}, {"\xff", "\x7f", 1},
      {"", "", 0},       {"", "a", -1},      {"b", "abc", 1},
  };
  for (const case_t &c : cases) {
    datum_string_t a(c.a), b(c.b);
    EXPECT_EQ(c.expected, a.compare(b)) << c.a << " vs " << c.b;
    EXPECT_EQ(-c.expected, b.compare(a));
    EXPECT_EQ(c.expected == 0, a == b);
    EXPECT_EQ(c.expected < 0, a < b);
    EXPECT_EQ(c.expected >= 0, a >= b);
  }
  // A NUL-terminated string counts up to its terminator.
  EXPECT_TRUE(datum_string_t("abc") == "abc");
  EXPECT_TRUE(datum_string_t(std::string("abc\0", 4)) != "abc");
}

TEST(DatumStringTest, ConcatAndSharing) {
  datum_string_t a("abc"), b(std::string(200, 'z'));
  datum_string_t c = datum_string_t::concat(a, b);
  EXPECT_EQ("abc" + std::string(200, 'z'), c.to_std());
  // A string over a stored buffer at an offset shares it.
  shared_buffer_t *buf = shared_buffer_t::create(6);
  memcpy(buf->data(), "xx\x02hi!", 6);
  // The ref starts at offset 2, on the length byte 0x02. The trailing `!` shows that the string's
  // end comes from that length and not from the end of the buffer.
  datum_string_t stored(shared_buffer_ref_t::adopt(buf, 2));
  EXPECT_EQ("hi", stored.to_std());
  datum_string_t copy = stored;
  EXPECT_EQ(stored.buf_ref().buffer(), copy.buf_ref().buffer());
}

TEST(DatumStringTest, DebugFormQuotesAndEscapes) {
  printf_buffer_t buf;
  debug_print(&buf, datum_string_t(std::string("a\"\n\x01", 4)));
  EXPECT_EQ("\"a\\\"\\n\\x01\"", std::string(buf.c_str()));
}

}  // namespace datum_string_test
}  // namespace
