// The bodies of per-server directory messages and of directory-map messages: their exact bytes, and the refusal
// of every short, failed or malformed body.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "base/containers/empty_value.hpp"
#include "core/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/directory/directory_map_message.hpp"
#include "rpc/directory/directory_message.hpp"
#include "support/little_endian.hpp"

namespace {
namespace directory_messages_test {

using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using archive_test::stream_end_t;
using archive_test::uuid_bytes;
using test_support::le64;

// Expected bodies are put together field by field from little-endian numbers, uuid bytes and
// serialized strings, then compared with what the writer produces and given to the reader, so a
// mistake shared by writer and reader cannot cancel out. A directory message is a code byte, a
// value and two 64-bit numbers; a map message is a timestamp, a key, a presence byte and perhaps a
// value. The refusal tests then cut such bodies at each length or spoil a single byte. Uuids made
// of consecutive bytes reveal any that are swapped or shifted.
uuid_u filled_uuid(uint8_t first) {
  uuid_u u = nil_uuid();
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = static_cast<uint8_t>(first + i);
  return u;
}

TEST(DirectoryMessageTest, BytesOfBothCodes) {
  for (directory_code_t code : {directory_code_t::initialization, directory_code_t::update}) {
    write_message_t wm;
    write_directory_message(&wm, code, std::string("entry"), 5, 0);
    const std::string expected =
        std::string(1, static_cast<char>(code)) + serialized(std::string("entry")) + le64(5) + le64(0);
    EXPECT_EQ(expected, message_bytes(wm));

    // The extra "next" stands for whatever follows on the stream: the reader must stop at the end
    // of the body, which the count of consumed bytes confirms.
    scripted_read_stream_t in({expected + "next"});
    directory_message_t<std::string> read;
    ASSERT_EQ(archive_result_t::SUCCESS, read_directory_message(&in, &read));
    EXPECT_EQ(code, read.code);
    EXPECT_EQ("entry", read.value);
    EXPECT_EQ(5u, read.timestamp);
    EXPECT_EQ(0, read.reads);
    EXPECT_EQ(expected.size(), in.consumed());
  }
}

TEST(DirectoryMessageTest, TruncatedOrUnknownBodiesAreRefused) {
  const std::string body = "U" + serialized(std::string("entry")) + le64(5) + le64(0);
  // From an empty stream to one byte short, with the stream either ending or failing at the cut.
  // Only success is ruled out, not one particular error.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    for (stream_end_t end : {stream_end_t::eof, stream_end_t::error}) {
      scripted_read_stream_t in({body.substr(0, cut)}, end);
      directory_message_t<std::string> read;
      EXPECT_NE(archive_result_t::SUCCESS, read_directory_message(&in, &read)) << cut;
    }
  }
  // The rest of the body is whole, so the code byte alone causes the refusal. Codes are
  // case-sensitive: 'u' is not 'U'.
  for (char code : {'i', 'u', 'M', '\0'}) {
    scripted_read_stream_t in({std::string(1, code) + body.substr(1)});
    directory_message_t<std::string> read;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_directory_message(&in, &read)) << int(code);
  }
}

TEST(DirectoryMapMessageTest, BytesOfEachKindOfMap) {
  const uuid_u table = filled_uuid(1);
  const uuid_u second = filled_uuid(0x81);

  // A server-connection message: always 25 bytes.
  write_message_t c;
  const server_id_t proxy = server_id_t::from_proxy_uuid(table);
  write_directory_map_message<server_id_t, empty_value_t>(&c, 3, proxy, empty_value_t());
  std::string proxy_bytes = uuid_bytes(table);
  // Byte 8 of this uuid is 1 + 8 = 9, and the flag makes it 0x49.
  proxy_bytes[8] = static_cast<char>(proxy_bytes[8] | 0x40);
  // The presence byte is 1 although no bytes follow it: an empty value is still a value, unlike a
  // deletion. That gives 8 + 16 + 1 = 25 bytes.
  EXPECT_EQ(le64(3) + proxy_bytes + "\x01", message_bytes(c));
  EXPECT_EQ(25u, message_bytes(c).size());

  // A table-card message without a value: 25 bytes; a query-card one: 41.
  write_message_t t;
  write_directory_map_message<uuid_u, std::string>(&t, 9, table, std::nullopt);
  EXPECT_EQ(le64(9) + uuid_bytes(table) + std::string(1, '\0'), message_bytes(t));
  write_message_t q;
  // A pair is written as its two uuids in order, with nothing between them: 8 + 16 + 16 + 1 = 41
  // bytes.
  write_directory_map_message<std::pair<uuid_u, uuid_u>, std::string>(&q, 9, {table, second}, std::nullopt);
  EXPECT_EQ(le64(9) + uuid_bytes(table) + uuid_bytes(second) + std::string(1, '\0'), message_bytes(q));
  EXPECT_EQ(41u, message_bytes(q).size());

  write_message_t with_value;
  write_directory_map_message<uuid_u, std::string>(&with_value, 10, table, std::string("card"));
  const std::string expected = le64(10) + uuid_bytes(table) + "\x01" + serialized(std::string("card"));
  EXPECT_EQ(expected, message_bytes(with_value));

  scripted_read_stream_t in({expected + "next"});
  directory_map_message_t<uuid_u, std::string> read;
  ASSERT_EQ(archive_result_t::SUCCESS, read_directory_map_message(&in, &read));
  EXPECT_EQ(10u, read.timestamp);
  EXPECT_EQ(table, read.key);
  EXPECT_EQ(std::optional<std::string>("card"), read.value);
  EXPECT_EQ(expected.size(), in.consumed());

  scripted_read_stream_t deleted({le64(11) + uuid_bytes(table) + std::string(1, '\0')});
  // `read` still holds "card" from the message before, so the reader has to clear the value and
  // not merely leave it unset.
  ASSERT_EQ(archive_result_t::SUCCESS, read_directory_map_message(&deleted, &read));
  EXPECT_EQ(11u, read.timestamp);
  EXPECT_FALSE(read.value.has_value());
}

TEST(DirectoryMapMessageTest, TruncatedBodiesAndBadPresenceBytesAreRefused) {
  const uuid_u table = filled_uuid(1);
  const std::string body = le64(10) + uuid_bytes(table) + "\x01" + serialized(std::string("card"));
  for (size_t cut = 0; cut < body.size(); ++cut) {
    for (stream_end_t end : {stream_end_t::eof, stream_end_t::error}) {
      scripted_read_stream_t in({body.substr(0, cut)}, end);
      directory_map_message_t<uuid_u, std::string> read;
      EXPECT_NE(archive_result_t::SUCCESS, read_directory_map_message(&in, &read)) << cut;
    }
  }
  // Other nonzero bytes do not count as present.
  for (char flag : {'\x02', '\xff'}) {
    // The body stops right after the flag. A reader that went on to the value would meet the end
    // of the stream, so RANGE_ERROR shows that the flag itself was refused.
    scripted_read_stream_t in({le64(10) + uuid_bytes(table) + std::string(1, flag)});
    directory_map_message_t<uuid_u, std::string> read;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_directory_map_message(&in, &read)) << int(flag);
  }
}

}  // namespace directory_messages_test
}  // namespace
