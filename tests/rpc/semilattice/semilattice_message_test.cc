// The bodies of semilattice messages: the bytes of each code, and the refusal of every short, failed or unknown
// body.

#include "rpc/semilattice/semilattice_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "support/little_endian.hpp"

namespace {
namespace semilattice_message_test {

using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using archive_test::stream_end_t;
using test_support::le64;

// With a string as the value, a metadata body can be cut inside the value as well as inside the
// version after it.
typedef semilattice_message_t<std::string> message_t;

TEST(SemilatticeMessageTest, BytesOfEachCode) {
  struct case_t {
    semilattice_code_t code;
    std::string expected;
  } cases[] = {
      {semilattice_code_t::sync_from_query, "F" + le64(7)},
      {semilattice_code_t::sync_from_reply, "f" + le64(7) + le64(42)},
      {semilattice_code_t::sync_to_query, "T" + le64(7) + le64(42)},
      {semilattice_code_t::sync_to_reply, "t" + le64(7)},
  };
  for (const case_t &c : cases) {
    write_message_t wm;
    // Version 42 is passed for every code, so the expected bytes also show that "F" and "t" leave
    // it out: their bodies are the code and one 8-byte number, 9 bytes in all.
    write_semilattice_query(&wm, c.code, 7, 42);
    EXPECT_EQ(c.expected, message_bytes(wm));

    scripted_read_stream_t in({c.expected});
    message_t read;
    ASSERT_EQ(archive_result_t::SUCCESS, read_semilattice_message(&in, &read));
    EXPECT_EQ(c.code, read.code);
    EXPECT_EQ(7u, read.query_id);
    // A code without a version must leave the field at 0, although 42 was given to the writer.
    EXPECT_EQ(semilattice_code_has_version(c.code) ? 42u : 0u, read.version);
    EXPECT_EQ(c.expected.size(), in.consumed());
  }

  write_message_t wm;
  write_semilattice_metadata(&wm, std::string("abc"), 5);
  const std::string metadata = "M" + serialized(std::string("abc")) + le64(5);
  EXPECT_EQ(metadata, message_bytes(wm));
  // The trailing "rest" must stay unread: the reader stops after the version.
  scripted_read_stream_t in({metadata + "rest"});
  message_t read;
  ASSERT_EQ(archive_result_t::SUCCESS, read_semilattice_message(&in, &read));
  EXPECT_EQ(semilattice_code_t::metadata, read.code);
  EXPECT_EQ("abc", read.value);
  EXPECT_EQ(5u, read.version);
  EXPECT_EQ(metadata.size(), in.consumed());
}

TEST(SemilatticeMessageTest, EveryTruncationAndUnknownCodeIsRefused) {
  const std::string bodies[] = {"M" + serialized(std::string("abc")) + le64(5), "F" + le64(7),
                                "f" + le64(7) + le64(1), "T" + le64(7) + le64(1), "t" + le64(7)};
  for (const std::string &body : bodies) {
    // The cut stays below the full size, so no complete body is tried: "F" with its id is 9 bytes
    // and is cut at 0 to 8, where 0 is the empty body.
    for (size_t cut = 0; cut < body.size(); ++cut) {
      for (stream_end_t end : {stream_end_t::eof, stream_end_t::error}) {
        scripted_read_stream_t in({body.substr(0, cut)}, end);
        message_t read;
        EXPECT_NE(archive_result_t::SUCCESS, read_semilattice_message(&in, &read)) << body[0] << cut;
      }
    }
  }
  for (char code : {'\0', 'm', 'X', '\xff'}) {
    // Two whole numbers follow the code, as many as the longest query or reply holds, so the
    // refusal comes from the code and not from a short body.
    scripted_read_stream_t in({std::string(1, code) + le64(7) + le64(1)});
    message_t read;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_semilattice_message(&in, &read)) << int(code);
  }
}

}  // namespace semilattice_message_test
}  // namespace
