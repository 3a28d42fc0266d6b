// Strings and standard containers: their bytes, round trips through streams that split them anywhere, bad counts,
// tags and presence bytes, short streams, and lengths from hostile input that must not commit memory up front.

#include "base/archive/stl_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/heap_in_use.hpp"

namespace {
namespace stl_types_test {

using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;
using test_support::heap_in_use;

constexpr cluster_version_t current = cluster_version_t::CLUSTER;

std::string varint(uint64_t value) {
  // Sized for the longest encoding; the returned length cuts the string to the bytes really used.
  char buf[varint_uint64_max_size];
  return std::string(buf, encode_varint_uint64(value, buf));
}

// Cuts bytes into pieces of at most n, so that reads come back short at every n-th byte.
std::vector<std::string> split(const std::string &bytes, size_t n) {
  // The last piece may be shorter: 7 bytes cut by 3 give 3, 3 and 1. Empty input gives no pieces,
  // so a stream over them ends at its first read. n must not be 0, or the loop would never
  // advance.
  std::vector<std::string> pieces;
  for (size_t i = 0; i < bytes.size(); i += n) pieces.push_back(bytes.substr(i, n));
  return pieces;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // i * 31 alone repeats every 256 bytes. Adding i >> 9 shifts the values by one in each further
  // 512-byte stretch, so s[0] is 0 and s[512] is 1, and data displaced by 512 bytes does not
  // compare equal.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + (i >> 9));
  return s;
}

// Writes value, checks its bytes, and reads it back with the readers of the oldest and the current version through
// a stream that delivers three bytes at a time.
template <class T>
void expect_round_trip(const T &value, const std::string &bytes) {
  write_message_t wm;
  serialize<current>(&wm, value);
  // Comparing the bytes first pins the format itself; a round trip alone would also pass if writer
  // and reader changed together. A failed ASSERT leaves only this helper, and the calling test
  // goes on with its next value.
  ASSERT_EQ(bytes, message_bytes(wm));
  // The first delivery hands over all bytes in one piece, the second makes multi-byte fields
  // arrive in parts.
  for (const std::vector<std::string> &pieces : {std::vector<std::string>{bytes}, split(bytes, 3)}) {
    scripted_read_stream_t s1(pieces);
    T out1{};
    // The bytes come from the current writer, so this helper suits only types whose encoding is
    // the same in both versions.
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::v1_14>(&s1, &out1));
    EXPECT_TRUE(out1 == value);
    EXPECT_EQ(bytes.size(), s1.consumed());
    scripted_read_stream_t s2(pieces);
    T out2{};
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&s2, &out2));
    EXPECT_TRUE(out2 == value);
  }
}

TEST(ArchiveString, RoundTripsAtLengthBoundaries) {
  // The length prefix grows from one byte to two between 127 and 128, and has three at 16384. For
  // 128 the total is 2 + 128 = 130 bytes, which serialized_size must report without writing.
  for (size_t n : {0, 1, 127, 128, 4095, 4096, 4097, 16384, 65536, 65537, 200000}) {
    SCOPED_TRACE(n);
    const std::string s = pattern(n);
    expect_round_trip(s, varint(n) + s);
    EXPECT_EQ(varint(n).size() + n, serialized_size<current>(s));
  }
  // A zero byte inside the string is ordinary data; the explicit lengths 3 and 4 keep the literals
  // from ending at it.
  expect_round_trip(std::string("a\0b", 3), std::string("\x03" "a\0b", 4));
}

TEST(ArchiveString, FailedReadsLeaveTheStringEmpty) {
  struct case_t {
    std::string bytes;
    stream_end_t end;
    archive_result_t result;
  };
  // Lengths above UINT32_MAX are refused as out of range, while UINT32_MAX itself is accepted and
  // fails only when the bytes run out. Nine \xFF bytes supply 63 bits, so a tenth byte of 2 no
  // longer fits in 64. A lone \x80 announces another byte that never comes. When the bytes run
  // out, the result tells a stream that ended from one that failed.
  const std::vector<case_t> cases = {
      {varint(1ull << 32) + "abc", stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {varint(UINT64_MAX), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {std::string(9, '\xFF') + "\x02", stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"\x05" "abc", stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"\x05" "abc", stream_end_t::error, archive_result_t::SOCK_ERROR},
      {"\x80", stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"", stream_end_t::error, archive_result_t::SOCK_ERROR},
      {varint(UINT32_MAX) + pattern(70000), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {varint(UINT32_MAX) + pattern(70000), stream_end_t::error, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    // Shows only the first 12 bytes, since some inputs are over 70000 bytes long.
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 12)));
    scripted_read_stream_t s(split(c.bytes, 1000), c.end);
    // Starts non-empty, so the check below covers both the old text and characters that arrived
    // before the failure, such as the "abc" of a string announced as 5 long.
    std::string out = "old contents";
    EXPECT_EQ(c.result, deserialize<current>(&s, &out));
    EXPECT_EQ("", out);
  }
}

// Delivers the announced length and a few bytes, and notes how much more heap is in use during each read than
// before the reader started.
class heap_watching_stream_t : public read_stream_t {
 public:
  // The stream's own bytes are already allocated when the baseline is taken, so they do not count
  // as growth.
  explicit heap_watching_stream_t(std::string bytes) : bytes_(std::move(bytes)), baseline_(heap_in_use()) {}

  int64_t read(void *p, int64_t n) override {
    // Measured on entry, when the buffer the reader set aside for this read already exists. Memory
    // taken after the last read is not seen.
    const size_t now = heap_in_use();
    // The comparison keeps the unsigned subtraction from wrapping when less heap is in use than at
    // the start.
    if (now > baseline_) peak_growth_ = std::max(peak_growth_, now - baseline_);
    // Once all bytes are delivered k is 0, which the reader takes as the end of the stream.
    const size_t k = std::min<size_t>(n, bytes_.size() - pos_);
    memcpy(p, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  size_t peak_growth() const { return peak_growth_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t baseline_;
  size_t peak_growth_ = 0;
};

TEST(ArchiveString, AHostileLengthCommitsMemoryOnlyForBytesThatArrive) {
  // 1 MiB, far below what the announced counts would need: about 4 GiB for the string and 32 GiB
  // for the vector of 8-byte elements.
  constexpr size_t limit = 1 << 20;
  {
    heap_watching_stream_t s(varint(UINT32_MAX) + pattern(100));
    std::string out;
    EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<current>(&s, &out));
    EXPECT_LT(s.peak_growth(), limit);
  }
  {
    // 800 bytes make 100 whole elements. Unlike a string, a vector keeps its partial contents
    // after a failed read.
    heap_watching_stream_t s(varint(UINT32_MAX) + pattern(800));
    std::vector<uint64_t> out;
    EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<current>(&s, &out));
    EXPECT_EQ(101u, out.size());  // the 100 elements that arrived and the one that did not
    EXPECT_LT(s.peak_growth(), limit);
  }
}

TEST(ArchiveContainers, BytesAndRoundTrips) {
  expect_round_trip(std::vector<uint16_t>{}, std::string("\x00", 1));
  // The length is passed wherever the expected bytes include a zero, which would otherwise end the
  // literal early.
  expect_round_trip(std::vector<uint16_t>{1, 0x0302}, std::string("\x02\x01\x00\x02\x03", 5));
  expect_round_trip(std::vector<std::string>{"ab", "", "c"}, std::string("\x03\x02" "ab" "\x00\x01" "c", 7));
  // 300 elements need a two-byte count, and the values run from -100 to 199 to cover both signs.
  // The expected bytes are copied from each element's memory, so they rely on a little-endian
  // machine.
  std::vector<int32_t> long_vector(300);
  std::string long_vector_bytes = varint(300);
  for (size_t i = 0; i < long_vector.size(); ++i) {
    long_vector[i] = static_cast<int32_t>(i) - 100;
    long_vector_bytes.append(reinterpret_cast<const char *>(&long_vector[i]), 4);
  }
  expect_round_trip(long_vector, long_vector_bytes);

  // Elements are written in the set's sorted order, whatever order the initializer used. The
  // literals are split so that "a", "b" and "c" are not read as hex digits.
  expect_round_trip(std::set<std::string>{"b", "a", "c"}, "\x03\x01" "a\x01" "b\x01" "c");
  expect_round_trip(std::map<std::string, bool>{{"y", false}, {"x", true}},
                    std::string("\x02\x01" "x\x01\x01" "y\x00", 7));
  // A pair has no count: the two members simply follow each other.
  expect_round_trip(std::pair<int8_t, std::string>{-1, "z"}, "\xFF\x01" "z");

  expect_round_trip(std::optional<std::string>{}, std::string("\x00", 1));
  // A present but empty string is 01 00 and stays distinct from an absent one, which is a single
  // 00.
  expect_round_trip(std::optional<std::string>{""}, std::string("\x01\x00", 2));
  expect_round_trip(std::optional<std::string>{"q"}, "\x01\x01q");

  using variant_t = std::variant<int8_t, std::string, std::vector<uint8_t>>;
  // The tag is the index of the alternative in the type list, so reordering the list would change
  // the meaning of stored bytes.
  expect_round_trip(variant_t{int8_t{5}}, std::string("\x00\x05", 2));
  expect_round_trip(variant_t{std::string("hi")}, "\x01\x02hi");
  expect_round_trip(variant_t{std::vector<uint8_t>{7}}, "\x02\x01\x07");

  // Nested containers use the same rules at every level.
  using nested_t = std::map<uint8_t, std::vector<std::optional<std::variant<bool, std::string>>>>;
  // After the count 2 comes key 7 with two elements: 00 is the absent one, and 01 00 01 is
  // present, tag bool, true. Key 9 has one element: 01 01 01 s is present, tag string, length 1,
  // "s".
  const nested_t nested = {{7, {std::nullopt, std::variant<bool, std::string>{true}}},
                           {9, {std::variant<bool, std::string>{std::string("s")}}}};
  expect_round_trip(nested, std::string("\x02"
                                        "\x07\x02\x00\x01\x00\x01"
                                        "\x09\x01\x01\x01\x01s",
                                        13));
}

TEST(ArchiveContainers, SetsAndMapsAcceptUnsortedInputAndDropDuplicates) {
  std::set<uint8_t> set = {42};
  // The count covers the entries in the stream, not the distinct ones: four are read, 3 appears
  // twice, and three remain. The 42 from before must be gone.
  scripted_read_stream_t set_stream({"\x04\x03\x01\x03\x02"});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&set_stream, &set));
  EXPECT_EQ((std::set<uint8_t>{1, 2, 3}), set);

  std::map<uint8_t, uint8_t> map = {{42, 42}};
  // Key 5 arrives first with 0x50 and later with 0x51; the first value is kept.
  scripted_read_stream_t map_stream({"\x03\x05\x50\x01\x10\x05\x51"});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&map_stream, &map));
  EXPECT_EQ((std::map<uint8_t, uint8_t>{{1, 0x10}, {5, 0x50}}), map);
}

TEST(ArchiveContainers, BadCountsTagsAndShortStreams) {
  struct case_t {
    const char *what;
    std::string bytes;
    stream_end_t end;
    archive_result_t result;
    std::function<archive_result_t(read_stream_t *)> read;
  };
  // Turns a sample value into a read function, so one table can hold readers of different types.
  // Each call works on a fresh copy of the sample, and no case sees what another one left behind.
  auto reader = [](auto prototype) {
    return [prototype](read_stream_t *s) {
      auto out = prototype;
      return deserialize<current>(s, &out);
    };
  };
  const auto vector_of_u16 = reader(std::vector<uint16_t>{9});
  const auto vector_of_strings = reader(std::vector<std::string>{"x"});
  const auto set_of_u8 = reader(std::set<uint8_t>{9});
  const auto map_of_u8 = reader(std::map<uint8_t, uint8_t>{{9, 9}});
  const auto optional_u8 = reader(std::optional<uint8_t>{9});
  const auto variant_2 = reader(std::variant<uint8_t, bool>{});
  const auto pair_u8_bool = reader(std::pair<uint8_t, bool>{});
  // A count, tag, presence byte or bool outside its range gives RANGE_ERROR even if more bytes
  // follow. With two alternatives only tags 0 and 1 are valid; "\x01\x02" picks the bool and then
  // fails on its value 2. "vector failing" breaks off in the middle of its second element.
  const std::vector<case_t> cases = {
      {"vector count of 2^32", varint(1ull << 32), stream_end_t::eof, archive_result_t::RANGE_ERROR, vector_of_u16},
      {"vector short", std::string("\x03\x01\x00\x02\x00", 5), stream_end_t::eof, archive_result_t::SOCK_EOF,
       vector_of_u16},
      // Memory is committed as elements arrive, not for the count a peer claims.
      {"vector of the largest count, of wide elements, with none there", varint(0xffffffffull), stream_end_t::eof,
       archive_result_t::SOCK_EOF, vector_of_strings},
      {"vector failing", std::string("\x03\x01\x00\x02", 4), stream_end_t::error, archive_result_t::SOCK_ERROR,
       vector_of_u16},
      {"set count of 2^32", varint(1ull << 32), stream_end_t::eof, archive_result_t::RANGE_ERROR, set_of_u8},
      {"set short", "\x02\x01", stream_end_t::eof, archive_result_t::SOCK_EOF, set_of_u8},
      {"map count of 2^32", varint(1ull << 32), stream_end_t::eof, archive_result_t::RANGE_ERROR, map_of_u8},
      {"map without the last value", "\x01\x01", stream_end_t::eof, archive_result_t::SOCK_EOF, map_of_u8},
      {"map failing", "\x01", stream_end_t::error, archive_result_t::SOCK_ERROR, map_of_u8},
      {"optional presence 2", "\x02\x01", stream_end_t::eof, archive_result_t::RANGE_ERROR, optional_u8},
      {"optional without value", "\x01", stream_end_t::eof, archive_result_t::SOCK_EOF, optional_u8},
      {"optional failing", "", stream_end_t::error, archive_result_t::SOCK_ERROR, optional_u8},
      {"variant tag 2 of 2", "\x02\x01", stream_end_t::eof, archive_result_t::RANGE_ERROR, variant_2},
      {"variant tag 255", "\xFF\x01", stream_end_t::eof, archive_result_t::RANGE_ERROR, variant_2},
      {"variant bad alternative", "\x01\x02", stream_end_t::eof, archive_result_t::RANGE_ERROR, variant_2},
      {"variant without alternative", std::string("\x00", 1), stream_end_t::eof, archive_result_t::SOCK_EOF, variant_2},
      {"pair bad second", "\x01\x07", stream_end_t::eof, archive_result_t::RANGE_ERROR, pair_u8_bool},
  };
  for (const case_t &c : cases) {
    // An empty input becomes one empty piece, which the stream skips, so the first read already
    // reports the chosen end.
    scripted_read_stream_t s({c.bytes}, c.end);
    EXPECT_EQ(c.result, c.read(&s)) << c.what;
  }
}

TEST(ArchiveContainers, ReadersReplaceWhatTheDestinationHeld) {
  // Holds a value at the start, so presence byte 0 has to clear it and not merely leave it alone.
  std::optional<std::string> opt = "old";
  scripted_read_stream_t s1({std::string("\x00", 1)});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&s1, &opt));
  EXPECT_FALSE(opt.has_value());

  std::vector<std::string> vec = {"old", "older"};
  scripted_read_stream_t s2({"\x01\x01n"});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&s2, &vec));
  EXPECT_EQ((std::vector<std::string>{"n"}), vec);

  // Holds the second alternative, so tag 0 has to switch the variant to uint8_t as well as set the
  // 4.
  std::variant<uint8_t, std::string> var = std::string("old");
  scripted_read_stream_t s3({std::string("\x00\x04", 2)});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<current>(&s3, &var));
  EXPECT_EQ((std::variant<uint8_t, std::string>{uint8_t{4}}), var);
}

}  // namespace stl_types_test
}  // namespace
