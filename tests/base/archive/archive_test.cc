// The archive's output buffer, forced reads, sending, result texts, and the images of fixed-width values.

#include "base/archive/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace base_archive_test {

using archive_test::message_bytes;
using archive_test::recording_write_stream_t;
using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;

// Bytes that differ from position to position, so that misplaced bytes show.
std::string pattern(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) * 7 + (i >> 8));
  return s;
}

TEST(ArchiveMessage, AppendsIntoFullChunksOf4096) {
  struct case_t {
    std::vector<int64_t> appends;
    std::vector<size_t> chunks;
  };
  const std::vector<case_t> cases = {
      {{}, {}},
      {{0}, {}},
      {{-5}, {}},
      {{1}, {1}},
      {{4096}, {4096}},
      {{4097}, {4096, 1}},
      {{4095, 2}, {4096, 1}},
      {{4096, 0, 1}, {4096, 1}},
      {{1, 4095, 4096, 1}, {4096, 4096, 1}},
      {{10000}, {4096, 4096, 1808}},
  };
  for (const case_t &c : cases) {
    write_message_t wm;
    std::string expected;
    for (int64_t n : c.appends) {
      const std::string piece = n > 0 ? pattern(n, expected.size()) : std::string();
      wm.append(piece.data(), n);
      expected += piece;
    }
    recording_write_stream_t out;
    ASSERT_EQ(0, send_write_message(&out, &wm));
    std::vector<size_t> chunks;
    std::string written;
    for (const std::string &w : out.writes()) {
      chunks.push_back(w.size());
      written += w;
    }
    EXPECT_EQ(c.chunks, chunks) << "appends " << testing::PrintToString(c.appends);
    EXPECT_EQ(expected, written);
    EXPECT_EQ(expected.size(), wm.size());
  }
}

TEST(ArchiveMessage, SendStopsAtTheFirstFailedWriteAndLeavesTheMessageAlone) {
  write_message_t wm;
  const std::string bytes = pattern(3 * 4096);
  wm.append(bytes.data(), bytes.size());

  recording_write_stream_t failing(1);
  EXPECT_EQ(-1, send_write_message(&failing, &wm));
  ASSERT_EQ(1u, failing.writes().size());
  EXPECT_EQ(bytes.substr(0, 4096), failing.writes()[0]);

  recording_write_stream_t failing_first(0);
  EXPECT_EQ(-1, send_write_message(&failing_first, &wm));
  EXPECT_TRUE(failing_first.writes().empty());

  EXPECT_EQ(bytes, message_bytes(wm));
  EXPECT_EQ(bytes.size(), wm.size());
}

TEST(ArchiveForceRead, GathersPiecesUntilTheCountOrTheEnd) {
  struct case_t {
    std::vector<std::string> pieces;
    stream_end_t end;
    int64_t n;
    int64_t result;
    std::string received;
    int reads;
  };
  const std::vector<case_t> cases = {
      {{"abcd", "efghij"}, stream_end_t::eof, 10, 10, "abcdefghij", 2},
      {{"abcd"}, stream_end_t::eof, 10, 4, "abcd", 2},
      {{"abcd"}, stream_end_t::error, 10, -1, "abcd", 2},
      {{}, stream_end_t::eof, 10, 0, "", 1},
      {{}, stream_end_t::error, 10, -1, "", 1},
      {{"abcdefghijkl"}, stream_end_t::eof, 10, 10, "abcdefghij", 1},
      {{"a", "b", "c"}, stream_end_t::error, 3, 3, "abc", 3},
      {{"abcd"}, stream_end_t::error, 0, 0, "", 0},
      {{"abcd"}, stream_end_t::error, -3, 0, "", 0},
  };
  for (const case_t &c : cases) {
    scripted_read_stream_t s(c.pieces, c.end);
    char buf[16] = {};
    EXPECT_EQ(c.result, force_read(&s, buf, c.n)) << "n " << c.n << ", reads " << c.reads;
    EXPECT_EQ(c.received, std::string(buf, s.consumed()));
    EXPECT_EQ(c.reads, s.reads());
  }
}

TEST(ArchiveResult, TextsOfEveryResult) {
  const std::vector<std::pair<archive_result_t, std::string>> cases = {
      {archive_result_t::SUCCESS, "archive_result_t::SUCCESS"},
      {archive_result_t::SOCK_ERROR, "archive_result_t::SOCK_ERROR"},
      {archive_result_t::SOCK_EOF, "archive_result_t::SOCK_EOF"},
      {archive_result_t::RANGE_ERROR, "archive_result_t::RANGE_ERROR"},
  };
  for (const auto &[res, text] : cases) EXPECT_EQ(text, archive_result_as_str(res));

  EXPECT_TRUE(test_support::stops_with([] { archive_result_as_str(static_cast<archive_result_t>(4)); },
                                       {"base/archive/archive.cc", "error: Unreachable code: \n"}));
}

TEST(ArchiveResult, FailedDeserializationIsReportedOnceWithItsExpression) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        scripted_read_stream_t s({"\x01\x02"});
        uint32_t value;
        guarantee_deserialization(deserialize_uint32(&s, &value), "test value");
      },
      "Guarantee failed: [deserialize_uint32(&s, &value) == archive_result_t::SUCCESS] "
      "Deserialization of test value failed with error archive_result_t::SOCK_EOF.\n"));

  // Evaluated once: a second evaluation would have read the next value.
  scripted_read_stream_t s({std::string("\x05\x00\x00\x00\x06\x00\x00\x00", 8)});
  uint32_t value = 0;
  guarantee_deserialization(deserialize_uint32(&s, &value), "test value");
  EXPECT_EQ(5u, value);
  EXPECT_EQ(4u, s.consumed());

  throw_if_bad_deserialization(archive_result_t::SUCCESS, "test value");
  try {
    throw_if_bad_deserialization(archive_result_t::RANGE_ERROR, "test value");
    ADD_FAILURE() << "no exception";
  } catch (const archive_exc_t &e) {
    EXPECT_STREQ("Deserialization of test value failed with error archive_result_t::RANGE_ERROR.", e.what());
  }
}

template <class T>
void expect_image(T value, const std::string &bytes) {
  SCOPED_TRACE(testing::PrintToString(value));
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  EXPECT_EQ(bytes, message_bytes(wm));
  EXPECT_EQ(bytes.size(), serialized_size<cluster_version_t::CLUSTER>(value));
  write_message_t universal;
  serialize_universal(&universal, value);
  EXPECT_EQ(bytes, message_bytes(universal));

  // Read back by every version's reader and by the universal one, from a stream that splits the image.
  const std::vector<std::string> pieces = {bytes.substr(0, 1), bytes.substr(1)};
  T out{};
  scripted_read_stream_t s1(pieces);
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::v1_14>(&s1, &out));
  EXPECT_EQ(value, out);
  out = T{};
  scripted_read_stream_t s2(pieces);
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_universal(&s2, &out));
  EXPECT_EQ(value, out);
}

TEST(ArchivePrimitives, FixedWidthValuesAreTheirLittleEndianImages) {
  expect_image<int8_t>(-2, "\xFE");
  expect_image<uint8_t>(0xAB, "\xAB");
  expect_image<char>('q', "q");
  expect_image<int16_t>(-2, "\xFE\xFF");
  expect_image<uint16_t>(0x0102, "\x02\x01");
  expect_image<int32_t>(-123456789, "\xEB\x32\xA4\xF8");
  expect_image<uint32_t>(0x01020304, "\x04\x03\x02\x01");
  expect_image<int64_t>(INT64_MIN, std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8));
  expect_image<uint64_t>(0x0102030405060708ull, "\x08\x07\x06\x05\x04\x03\x02\x01");
  expect_image<double>(1.5, std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8));
  expect_image<double>(-0.0, std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8));
  expect_image<bool>(true, "\x01");
  expect_image<bool>(false, std::string("\x00", 1));
}

TEST(ArchivePrimitives, EveryDoubleBitPatternIsAccepted) {
  // A signalling NaN with a payload comes back bit for bit.
  const std::string bytes("\x01\x00\x00\x00\x00\x00\xF0\x7F", 8);
  scripted_read_stream_t s({bytes});
  double d = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&s, &d));
  EXPECT_EQ(0, memcmp(&d, bytes.data(), 8));
}

TEST(ArchivePrimitives, ShortOrFailedReadsLeaveIntegersZero) {
  struct case_t {
    std::vector<std::string> pieces;
    stream_end_t end;
    archive_result_t result;
  };
  const std::vector<case_t> cases = {
      {{"\x01\x02\x03"}, stream_end_t::eof, archive_result_t::SOCK_EOF},
      {{"\x01\x02\x03"}, stream_end_t::error, archive_result_t::SOCK_ERROR},
      {{}, stream_end_t::eof, archive_result_t::SOCK_EOF},
      {{}, stream_end_t::error, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    scripted_read_stream_t s32(c.pieces, c.end);
    uint32_t v32 = 77;
    EXPECT_EQ(c.result, deserialize_uint32(&s32, &v32));
    EXPECT_EQ(0u, v32);

    scripted_read_stream_t s64(c.pieces, c.end);
    uint64_t v64 = 77;
    EXPECT_EQ(c.result, deserialize_uint64(&s64, &v64));
    EXPECT_EQ(0u, v64);

    scripted_read_stream_t sd(c.pieces, c.end);
    double d = 77;
    EXPECT_EQ(c.result, deserialize<cluster_version_t::v2_0>(&sd, &d));
    EXPECT_EQ(0.0, d);
  }
  scripted_read_stream_t s({"\x01\x02\x03\x04\x05"});
  uint32_t v = 0;
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize_uint32(&s, &v));
  EXPECT_EQ(0x04030201u, v);
}

TEST(ArchivePrimitives, BoolIsOneByteOfZeroOrOne) {
  struct case_t {
    std::vector<std::string> pieces;
    stream_end_t end;
    archive_result_t result;
    bool value;  // the value afterwards, starting from true
  };
  const std::vector<case_t> cases = {
      {{std::string("\x00", 1)}, stream_end_t::eof, archive_result_t::SUCCESS, false},
      {{"\x01"}, stream_end_t::eof, archive_result_t::SUCCESS, true},
      {{"\x02"}, stream_end_t::eof, archive_result_t::RANGE_ERROR, true},
      {{"\xFF"}, stream_end_t::eof, archive_result_t::RANGE_ERROR, true},
      {{}, stream_end_t::eof, archive_result_t::SOCK_EOF, true},
      {{}, stream_end_t::error, archive_result_t::SOCK_ERROR, true},
  };
  for (const case_t &c : cases) {
    scripted_read_stream_t s(c.pieces, c.end);
    bool b = true;
    EXPECT_EQ(c.result, deserialize<cluster_version_t::CLUSTER>(&s, &b));
    EXPECT_EQ(c.value, b);
    scripted_read_stream_t su(c.pieces, c.end);
    bool bu = true;
    EXPECT_EQ(c.result, deserialize_universal(&su, &bu));
    EXPECT_EQ(c.value, bu);
  }
}

enum class small_enum_t : uint8_t { first = 1, second = 2, third = 3 };
ARCHIVE_RANGED_ENUM(small_enum_t, int8_t, small_enum_t::first, small_enum_t::third)

enum wide_enum_t { wide_low = -5, wide_high = 70000 };
ARCHIVE_RANGED_ENUM(wide_enum_t, int32_t, wide_low, wide_high)

TEST(ArchivePrimitives, EnumerationsReadOnlyTheirDeclaredRange) {
  struct case_t {
    std::string bytes;
    archive_result_t result;
  };
  const std::vector<case_t> small_cases = {
      {std::string("\x00", 1), archive_result_t::RANGE_ERROR}, {"\x01", archive_result_t::SUCCESS},
      {"\x03", archive_result_t::SUCCESS},                      {"\x04", archive_result_t::RANGE_ERROR},
      {"\xFF", archive_result_t::RANGE_ERROR},                  {"", archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : small_cases) {
    scripted_read_stream_t s({c.bytes});
    small_enum_t e = small_enum_t::second;
    EXPECT_EQ(c.result, deserialize<cluster_version_t::v1_16>(&s, &e)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(c.result == archive_result_t::SUCCESS ? static_cast<small_enum_t>(c.bytes[0]) : small_enum_t::second,
              e);
  }
  const std::vector<case_t> wide_cases = {
      {"\xFB\xFF\xFF\xFF", archive_result_t::SUCCESS},     // -5
      {"\xFA\xFF\xFF\xFF", archive_result_t::RANGE_ERROR},  // -6
      {std::string("\x70\x11\x01\x00", 4), archive_result_t::SUCCESS},      // 70000
      {std::string("\x71\x11\x01\x00", 4), archive_result_t::RANGE_ERROR},  // 70001
      {"\xFB\xFF\xFF", archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : wide_cases) {
    scripted_read_stream_t s({c.bytes});
    wide_enum_t e = wide_low;
    EXPECT_EQ(c.result, deserialize<cluster_version_t::CLUSTER>(&s, &e)) << testing::PrintToString(c.bytes);
  }

  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, small_enum_t::third);
  serialize<cluster_version_t::CLUSTER>(&wm, wide_high);
  serialize<cluster_version_t::CLUSTER>(&wm, cluster_version_t::CLUSTER);
  EXPECT_EQ(std::string("\x03\x70\x11\x01\x00\x08", 6), message_bytes(wm));
  EXPECT_EQ(4u, serialized_size<cluster_version_t::CLUSTER>(wide_high));
}

}  // namespace base_archive_test
}  // namespace
