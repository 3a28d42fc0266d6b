// The kernel's byte buffers: growth, the fatal misuses, and the varint routines against their byte forms.

#include "geo/kernel/util/coding/coder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "geo/kernel/util/coding/varint.hpp"

namespace geo {
namespace {
namespace coder_test {

// The capacity is what Ensure left: length plus the room after it.
size_t capacity(const Encoder &e) { return e.length() + e.avail(); }

// Checks the byte buffers from both ends: Encoder writes into room that Ensure has reserved,
// Decoder reads the same bytes back, and the varint routines are held to explicit byte forms. An
// Encoder either owns a buffer that grows or wraps a fixed one of the caller, where a need for
// more room is fatal. Varint parsers return the position after the value, or null on failure, so
// that calls can be chained through a buffer.
TEST(EncoderTest, GrowthAtLeastDoubles) {
  Encoder fresh;
  EXPECT_EQ(0u, fresh.length());
  EXPECT_EQ(0u, fresh.avail());
  EXPECT_TRUE(fresh.ensure_allowed());

  struct growth_case_t {
    size_t written;
    size_t ensure;
    size_t capacity_after;
  };
  // Growth takes the larger of twice the old capacity and the length plus the request. From 30
  // full bytes, 31 more gives max(60, 61) = 61, 10 more gives max(60, 40) = 60, and 0 more leaves
  // 30.
  const growth_case_t cases[] = {{0, 30, 30}, {30, 31, 61}, {30, 10, 60}, {30, 0, 30}};
  for (const growth_case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " written, Ensure(" << c.ensure << ")");
    Encoder e;
    if (c.written > 0) {
      e.Ensure(c.written);
      for (size_t i = 0; i < c.written; ++i) {
        e.put8(static_cast<uint8_t>(i));
      }
    }
    e.Ensure(c.ensure);
    EXPECT_EQ(c.capacity_after, capacity(e));
    EXPECT_GE(e.avail(), c.ensure);
    // Growing moves the contents to a larger buffer, so the bytes written before must come along.
    for (size_t i = 0; i < c.written; ++i) {
      EXPECT_EQ(static_cast<char>(i), e.base()[i]);
    }
  }
}

TEST(EncoderTest, EnsureWithRoomChangesNothing) {
  Encoder e;
  e.Ensure(16);
  e.put32(0x01020304);
  const char *before = e.base();
  // Four of 16 bytes are used, so 12 is the largest request that fits. Nothing is reallocated and
  // pointers from base() stay valid.
  e.Ensure(12);
  EXPECT_EQ(before, e.base());
  EXPECT_EQ(16u, capacity(e));
}

TEST(EncoderTest, WritesLittleEndianAndReadsBack) {
  Encoder e;
  e.Ensure(1 + 4 + 8);
  e.put8(1);
  e.put32(0xA1B2C3D4);
  e.putdouble(-0.5);
  ASSERT_EQ(13u, e.length());
  const std::string bytes(e.base(), e.length());
  // The length 13 is given explicitly because the text contains zero bytes, at which a plain C
  // string would end. The double -0.5 is 0xBFE0000000000000, stored low byte first.
  EXPECT_EQ(std::string("\x01\xD4\xC3\xB2\xA1\x00\x00\x00\x00\x00\x00\xE0\xBF", 13), bytes);
  Decoder d(bytes.data(), bytes.size());
  EXPECT_EQ(1, d.get8());
  EXPECT_EQ(0xA1B2C3D4u, d.get32());
  EXPECT_EQ(-0.5, d.getdouble());
  EXPECT_EQ(0, d.avail());
}

TEST(EncoderTest, ResizeAndRemoveLast) {
  Encoder e;
  e.Ensure(8);
  e.put64(7);
  // Resize can keep or shorten the length; asking for the present length is allowed.
  e.Resize(8);
  EXPECT_EQ(8u, e.length());
  e.RemoveLast(3);
  EXPECT_EQ(5u, e.length());
  e.Resize(2);
  EXPECT_EQ(2u, e.length());
}

TEST(EncoderDeathTest, MisuseIsFatal) {
  // The block runs in a child process, so the fatal error does not end the test program.
  EXPECT_DEATH(
      {
        Encoder e;
        e.RemoveLast(1);
      },
      "Fatal S2 error: .*Check failed: length\\(\\) >= N");
  // Resize compares with the length, not the capacity: one byte is written, so 2 is refused
  // although 4 are reserved.
  EXPECT_DEATH(
      {
        Encoder e;
        e.Ensure(4);
        e.put8(0);
        e.Resize(2);
      },
      "Check failed: length\\(\\) >= N");
  EXPECT_DEATH(
      {
        char fixed[4];
        Encoder e(fixed, sizeof(fixed));
        e.Ensure(5);
      },
      "Fatal S2 error: \\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\] .*coder.cc:[0-9]+: Check failed: ensure_allowed\\(\\)");
}

TEST(EncoderTest, FixedBufferWithinItsRoom) {
  char fixed[8];
  Encoder e(fixed, sizeof(fixed));
  EXPECT_FALSE(e.ensure_allowed());
  // A fixed buffer bars growth, not the call itself: 8 bytes are free, so Ensure has nothing to
  // do.
  e.Ensure(8);
  e.put64(0x0807060504030201);
  EXPECT_EQ(0, memcmp(fixed, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

// Bytes are pushed one by one, so that a zero byte is kept where a C string would stop.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

TEST(VarintTest, ByteForms) {
  struct varint_case_t {
    uint64_t value;
    std::string bytes;
  };
  // Seven bits go into a byte, lowest group first, with the high bit set while more follow. So 128
  // has low bits 0, giving 0x80, and then 1. The values sit on both sides of the points where the
  // length changes: 2^28 is the first to need five bytes.
  const varint_case_t cases[] = {
      {0, bytes_of({0x00})},
      {127, bytes_of({0x7F})},
      {128, bytes_of({0x80, 0x01})},
      {(uint64_t{1} << 28) - 1, bytes_of({0xFF, 0xFF, 0xFF, 0x7F})},
      {uint64_t{1} << 28, bytes_of({0x80, 0x80, 0x80, 0x80, 0x01})},
      {0xFFFFFFFF, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {(uint64_t{1} << 35) - 1, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {uint64_t{1} << 35, bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {uint64_t{1} << 63, bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {~uint64_t{0}, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const varint_case_t &c : cases) {
    SCOPED_TRACE(c.value);
    std::string text;
    Varint::Append64(&text, c.value);
    EXPECT_EQ(c.bytes, text);
    EXPECT_EQ(static_cast<int>(c.bytes.size()), Varint::Length64(c.value));
    uint64_t back = 0;
    EXPECT_EQ(text.data() + text.size(), Varint::Parse64(text.data(), &back));
    EXPECT_EQ(c.value, back);
    // The backward parser is given the end of the varint and the lowest address it may read, and
    // returns where the varint starts.
    EXPECT_EQ(text.data(), Varint::Parse64Backward(text.data() + text.size(), text.data(), &back));
    EXPECT_EQ(c.value, back);
    // For values that fit in 32 bits, the 32-bit routines must agree with the 64-bit ones byte for
    // byte.
    if (c.value <= 0xFFFFFFFF) {
      std::string text32;
      Varint::Append32(&text32, static_cast<uint32_t>(c.value));
      EXPECT_EQ(c.bytes, text32);
      EXPECT_EQ(static_cast<int>(c.bytes.size()), Varint::Length32(static_cast<uint32_t>(c.value)));
      uint32_t back32 = 0;
      EXPECT_EQ(text.data() + text.size(), Varint::Parse32WithLimit(text.data(), text.data() + text.size(), &back32));
      EXPECT_EQ(c.value, back32);
      EXPECT_EQ(text.data(), Varint::Skip32Backward(text.data() + text.size(), text.data()));
    }
    // Cut off by the limit at every shorter length.
    for (size_t cut = 0; cut < text.size(); ++cut) {
      uint64_t v;
      // In a shortened form the last byte still has its high bit set, so the parser wants another
      // byte and meets the limit. A cut of 0 leaves no byte at all.
      EXPECT_EQ(nullptr, Varint::Parse64WithLimit(text.data(), text.data() + cut, &v)) << cut;
      uint32_t v32;
      EXPECT_EQ(nullptr, Varint::Parse32WithLimit(text.data(), text.data() + cut, &v32)) << cut;
      Decoder d(text.data(), cut);
      EXPECT_FALSE(d.GetVarint64(&v)) << cut;
    }
  }
}

TEST(VarintTest, MalformedForms) {
  // Eleven bytes that all announce another one: the 64-bit maximum is ten, so the parsers without
  // a limit must stop by their own count.
  const std::string eleven(11, static_cast<char>(0x80));
  uint64_t v64;
  uint32_t v32;
  EXPECT_EQ(nullptr, Varint::Parse64(eleven.data(), &v64));
  EXPECT_EQ(nullptr, Varint::Parse32(eleven.data(), &v32));
  EXPECT_EQ(nullptr, Varint::Parse64WithLimit(eleven.data(), eleven.data() + eleven.size(), &v64));
  Decoder d(eleven.data(), eleven.size());
  EXPECT_FALSE(d.GetVarint64(&v64));
  Decoder d32(eleven.data(), 5);
  EXPECT_FALSE(d32.GetVarint32(&v32));
  // A failed read does not consume its input: all 5 bytes are still available.
  EXPECT_EQ(5, d32.avail());
  // The byte before the end must end a varint, and a varint is no longer than its maximum.
  const std::string open = bytes_of({0x01, 0x81});
  EXPECT_EQ(nullptr, Varint::Skip64Backward(open.data() + 2, open.data()));
  const std::string six = bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  // Six bytes are over the 32-bit maximum of five but within the 64-bit one of ten, so the same
  // bytes fail here and pass below.
  EXPECT_EQ(nullptr, Varint::Skip32Backward(six.data() + 6, six.data()));
  EXPECT_EQ(six.data(), Varint::Skip64Backward(six.data() + 6, six.data()));
  // End and base coincide, so there is no byte to step back over.
  EXPECT_EQ(nullptr, Varint::Skip32Backward(six.data(), six.data()));
  // Bits beyond 32 are dropped by the 32-bit parser.
  const std::string big = bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  // Five groups of seven carry 35 one bits, of which the low 32 remain.
  EXPECT_NE(nullptr, Varint::Parse32(big.data(), &v32));
  EXPECT_EQ(0xFFFFFFFFu, v32);
}

TEST(VarintTest, DecoderReadsInSequence) {
  std::string text;
  std::mt19937_64 random(46);
  std::vector<uint64_t> values;
  for (int i = 0; i < 200; ++i) {
    // A random shift of 0 to 63 varies the bit length, so that short varints turn up as well as
    // ten-byte ones.
    values.push_back(random() >> (random() % 64));
    Varint::Append64(&text, values.back());
  }
  Decoder d(text.data(), text.size());
  for (uint64_t expected : values) {
    uint64_t v;
    // Stops at the first failed read, since v would have no value worth comparing.
    ASSERT_TRUE(d.GetVarint64(&v));
    EXPECT_EQ(expected, v);
  }
  EXPECT_EQ(0, d.avail());
}

TEST(VarintTest, TwoValuesShareNibbles) {
  struct two_case_t {
    uint32_t a;
    uint32_t b;
    std::string bytes;
  };
  // The nibbles of a and b alternate, a first, and the result is written as one varint. So (1, 2)
  // is 0x21, and (0x10, 0) puts a's second nibble at bit 8, giving 0x100 and the bytes 0x80, 0x02.
  const two_case_t cases[] = {
      {0, 0, bytes_of({0x00})},          {1, 2, bytes_of({0x21})},     {0x0F, 0x07, bytes_of({0x7F})},
      {0x10, 0, bytes_of({0x80, 0x02})}, {0xFFFFFFFF, 0xFFFFFFFF, ""}, {0x12345678, 0x9, ""},
  };
  for (const two_case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
    std::string text;
    text.reserve(16);
    Varint::AppendTwo32(&text, c.a, c.b);
    // An empty expectation means that just the round trip is checked.
    if (!c.bytes.empty()) {
      EXPECT_EQ(c.bytes, text);
    }
    // Starting from 1 shows whether the parser really stores a zero.
    uint32_t a = 1, b = 1;
    EXPECT_EQ(text.data() + text.size(), Varint::ParseTwo32(text.data(), &a, &b));
    EXPECT_EQ(c.a, a);
    EXPECT_EQ(c.b, b);
  }
}

}  // namespace coder_test
}  // namespace
}  // namespace geo
