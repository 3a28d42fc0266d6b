// Byte blobs: their archive form, reads that fail, the debug form, and reading a blob back as the object it holds.

#include "base/containers/binary_blob.hpp"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace binary_blob_test {

using archive_test::failing_read_stream_t;
using archive_test::scripted_read_stream_t;

// The length is passed explicitly, so zero bytes inside the text are kept.
binary_blob_t blob_of(const std::string &bytes) { return binary_blob_t(bytes.data(), bytes.size()); }

std::string bytes_of(const binary_blob_t &blob) {
  return std::string(static_cast<const char *>(blob.data()), blob.size());
}

TEST(BinaryBlobTest, ArchiveFormIsTheLengthThenTheBytes) {
  // The length prefix is a varint: 127 still fits in one byte, 128 needs 0x80 0x01, and 300
  // becomes 0xAC 0x02.
  const struct {
    std::string blob;
    std::string wire;
  } cases[] = {
      {"", std::string("\x00", 1)},
      {std::string("\x00", 1), std::string("\x01\x00", 2)},
      {"\x01\xAB\xFF", "\x03\x01\xAB\xFF"},
      {std::string(127, '\x5A'), "\x7F" + std::string(127, '\x5A')},
      {std::string(128, '\xC3'), "\x80\x01" + std::string(128, '\xC3')},
      {std::string(300, '\x01'), "\xAC\x02" + std::string(300, '\x01')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.blob.size());
    EXPECT_EQ(c.wire, archive_test::serialized(blob_of(c.blob)));
    // All readable versions share this one form.
    for (int v = 2; v <= 8; ++v) {
      scripted_read_stream_t s({c.wire + "after"});
      // Starting from a filled blob shows that reading replaces the contents, even when the stored
      // blob is empty.
      binary_blob_t back = blob_of("old contents");
      EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &back));
      EXPECT_EQ(c.blob, bytes_of(back));
      EXPECT_EQ(c.wire.size(), s.consumed());
    }
  }
}

TEST(BinaryBlobTest, AFailedReadLeavesTheBlobEmpty) {
  // Every shorter prefix of a two-byte length and its bytes ends early, or fails where the stream fails.
  const std::string wire = archive_test::serialized(blob_of(std::string(130, '\x7E')));
  ASSERT_EQ(132u, wire.size());
  // Lengths 0 and 1 cut the prefix itself, 2 leaves a complete prefix without data, and 131 lacks
  // just the last byte.
  for (size_t n = 0; n < wire.size(); ++n) {
    SCOPED_TRACE(n);
    scripted_read_stream_t ends({wire.substr(0, n)});
    failing_read_stream_t fails(wire.substr(0, n));
    const std::pair<read_stream_t *, archive_result_t> streams[] = {{&ends, archive_result_t::SOCK_EOF},
                                                                     {&fails, archive_result_t::SOCK_ERROR}};
    for (const auto &[stream, result] : streams) {
      // Each read gets a freshly filled blob, so the emptiness checked below is the work of the
      // failed read.
      binary_blob_t back = blob_of("old contents");
      EXPECT_EQ(result, deserialize<cluster_version_t::CLUSTER>(stream, &back));
      EXPECT_EQ(0u, back.size());
    }
  }

  // A length of 2^32 is out of range, before any byte of the blob is read.
  scripted_read_stream_t too_long({std::string("\x80\x80\x80\x80\x10", 5) + "abc"});
  binary_blob_t back = blob_of("old contents");
  EXPECT_EQ(archive_result_t::RANGE_ERROR, deserialize<cluster_version_t::CLUSTER>(&too_long, &back));
  EXPECT_EQ(0u, back.size());
  EXPECT_EQ(5u, too_long.consumed());
}

TEST(BinaryBlobTest, DebugFormListsTheBytesInHex) {
  // Every byte takes two upper-case digits, so zero prints as 00, and spaces stand only between
  // bytes.
  const struct {
    std::string blob;
    const char *text;
  } cases[] = {
      {"", "bb{}"},
      {std::string("\x00", 1), "bb{00}"},
      {"\x0A\xFF\x7F\xab", "bb{0A FF 7F AB}"},
  };
  for (const auto &c : cases) {
    printf_buffer_t buf;
    debug_print(&buf, blob_of(c.blob));
    EXPECT_STREQ(c.text, buf.c_str());
  }
}

TEST(BinaryBlobTest, ComparesByteByByteAndReadsBackThePlainObjectItHolds) {
  EXPECT_EQ(blob_of(std::string("a\0b", 3)), blob_of(std::string("a\0b", 3)));
  // The difference lies behind a zero byte, where a comparison of C strings would already have
  // stopped.
  EXPECT_FALSE(blob_of(std::string("a\0b", 3)) == blob_of(std::string("a\0c", 3)));
  EXPECT_FALSE(blob_of("ab") == blob_of("abc"));
  EXPECT_EQ(binary_blob_t(), blob_of(""));

  // The fields take 8 + 4 + 4 = 16 bytes, the size named in the message expected below.
  struct pair_t {
    uint64_t a;
    uint32_t b;
    uint32_t c;
  };
  // The values all differ, so fields that were swapped or shifted on the way back would show.
  const pair_t in = {0x0102030405060708, 9, 10};
  const pair_t out = binary_blob_t::get_data_as<pair_t>(binary_blob_t(&in, sizeof(in)));
  EXPECT_EQ(in.a, out.a);
  EXPECT_EQ(in.b, out.b);
  EXPECT_EQ(in.c, out.c);

  // The size has to match exactly. One byte too few, 15 instead of 16, stops the process instead
  // of yielding a partly filled object.
  EXPECT_TRUE(test_support::stops_with(
      [] { binary_blob_t::get_data_as<pair_t>(blob_of(std::string(15, 'x'))); },
      "Guarantee failed: [blob.size() == sizeof(obj_t)] blob.size() = 15, sizeof(obj_t) = 16"));
}

}  // namespace binary_blob_test
}  // namespace
