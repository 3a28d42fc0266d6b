// Buffer groups: reads and writes that cross buffer boundaries (empty buffers included), a write that does not fit,
// copies between groups cut differently, and messages read back from the blocks they were written into.

#include "base/archive/buffer_group_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"

namespace {
namespace buffer_group_stream_test {

// Storage cut into buffers of the given sizes.
struct cut_storage_t {
  explicit cut_storage_t(const std::vector<int64_t> &sizes) {
    // All strings are created before the next loop takes a pointer to one. Growing the vector
    // moves its strings, and a short string keeps its characters inside the object, so a pointer
    // taken earlier could dangle.
    for (int64_t size : sizes) pieces.emplace_back(size, '.');
    for (std::string &piece : pieces) group.add_buffer(piece.size(), piece.data());
  }
  std::string joined() const {
    std::string s;
    for (const std::string &piece : pieces) s += piece;
    return s;
  }
  std::vector<std::string> pieces;
  // Points into the bytes of pieces, so a write through the group shows up in joined(). Replacing
  // or resizing a piece afterwards calls for a new group.
  buffer_group_t group;
};

TEST(ArchiveBufferGroupStream, ReadsCrossBuffersIncludingEmptyOnes) {
  const std::string a = "abc", b = "", c = "defgh";
  const_buffer_group_t group;
  group.add_buffer(a.size(), a.data());
  group.add_buffer(b.size(), b.data());
  group.add_buffer(c.size(), c.data());
  EXPECT_EQ(8, group.get_size());

  // One read of 8 bytes has to take "abc", step over the empty buffer and go on into "defgh"
  // without returning short.
  buffer_group_read_stream_t whole(&group);
  char buf[16];
  EXPECT_EQ(8, whole.read(buf, 8));
  EXPECT_EQ("abcdefgh", std::string(buf, 8));
  EXPECT_TRUE(whole.entire_stream_consumed());
  EXPECT_EQ(0, whole.read(buf, 4));

  // The position belongs to the stream, not the group, so a second stream over the same group
  // starts at the first byte again.
  buffer_group_read_stream_t pieces(&group);
  EXPECT_EQ(2, pieces.read(buf, 2));
  EXPECT_FALSE(pieces.entire_stream_consumed());
  // Starts at the last byte of the first buffer: "c" comes from there and "def" from the third.
  EXPECT_EQ(4, pieces.read(buf, 4));
  EXPECT_EQ("cdef", std::string(buf, 4));
  // Only "gh" is left, so a request for 10 returns 2 rather than an error.
  EXPECT_EQ(2, pieces.read(buf, 10));
  EXPECT_EQ("gh", std::string(buf, 2));
  EXPECT_TRUE(pieces.entire_stream_consumed());
}

TEST(ArchiveBufferGroupStream, WritesFillBuffersAndRefuseOverflow) {
  // The buffers hold 5 + 0 + 3 = 8 bytes, so "01234" lands in the first and "567" in the third,
  // and the last two of the ten digits have no room.
  cut_storage_t storage({5, 0, 3});
  buffer_group_write_stream_t out(&storage.group);
  EXPECT_EQ(8, storage.group.get_size());
  EXPECT_EQ(-1, out.write("0123456789", 10));
  // What fitted stays written.
  EXPECT_EQ("01234567", storage.joined());
  EXPECT_TRUE(out.entire_stream_filled());

  cut_storage_t exact({2, 6});
  buffer_group_write_stream_t exact_out(&exact.group);
  // "ab" fills the first buffer and "c" opens the second, leaving exactly 5 bytes for the next
  // write.
  EXPECT_EQ(3, exact_out.write("abc", 3));
  EXPECT_FALSE(exact_out.entire_stream_filled());
  EXPECT_EQ(5, exact_out.write("defgh", 5));
  EXPECT_TRUE(exact_out.entire_stream_filled());
  EXPECT_EQ("abcdefgh", exact.joined());
}

TEST(ArchiveBufferGroupStream, CopiesBetweenDifferentCuts) {
  // The destination is at least as large as the source in each case. The first four pairs hold 10
  // bytes on both sides; the last copies 7 bytes into 8.
  const struct {
    std::vector<int64_t> source, dest;
  } cases[] = {
      {{10}, {3, 3, 4}}, {{1, 0, 9}, {10}}, {{4, 6}, {6, 4}}, {{2, 2, 2, 4}, {0, 5, 5}}, {{7}, {3, 5}},
  };
  for (const auto &c : cases) {
    cut_storage_t source(c.source), dest(c.dest);
    std::string text = "0123456789";
    size_t pos = 0;
    // Deals the digits out by piece size: sizes 4 and 6 get "0123" and "456789", and an empty
    // piece stays empty.
    for (std::string &piece : source.pieces) {
      piece = text.substr(pos, piece.size());
      pos += piece.size();
    }
    // The pieces moved: rebuild the group over their new bytes.
    buffer_group_t source_group;
    for (std::string &piece : source.pieces) source_group.add_buffer(piece.size(), piece.data());
    buffer_group_copy_data(&dest.group, &source_group);
    // Compares only as many bytes as the source has. In the 7-into-8 case the destination's last
    // byte is not part of the copy.
    EXPECT_EQ(source.joined(), dest.joined().substr(0, source.joined().size()));
  }
}

TEST(ArchiveBufferGroupStream, MessagesRoundTripThroughBlocks) {
  write_message_t wm;
  const std::string value(10000, 'q');
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  serialize<cluster_version_t::CLUSTER>(&wm, std::vector<int32_t>{1, -2, 3});
  // The last block takes what the first two leave, so the blocks match the message exactly and can
  // end up full. The string alone is longer than 8176 bytes, which keeps the last size positive
  // and makes the string span all three blocks.
  cut_storage_t blocks({4088, 4088, static_cast<int64_t>(wm.size()) - 8176});
  buffer_group_write_stream_t out(&blocks.group);
  ASSERT_EQ(0, send_write_message(&out, &wm));
  EXPECT_TRUE(out.entire_stream_filled());

  const const_buffer_group_t group = blocks.group.as_const();
  buffer_group_read_stream_t in(&group);
  std::string read_value;
  std::vector<int32_t> read_vector;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &read_value));
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &read_vector));
  EXPECT_EQ(value, read_value);
  EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), read_vector);
  EXPECT_TRUE(in.entire_stream_consumed());
}

}  // namespace buffer_group_stream_test
}  // namespace
