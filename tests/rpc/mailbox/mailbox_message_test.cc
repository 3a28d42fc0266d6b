// The frame of a mailbox message: its exact bytes, the header checks (short reads, the body limit), and the
// bounded reading of announced bodies.

#include "rpc/mailbox/mailbox_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "rpc/connectivity/message_limits.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "support/little_endian.hpp"

namespace {
namespace mailbox_message_test {

using archive_test::recording_write_stream_t;
using archive_test::scripted_read_stream_t;
using archive_test::stream_end_t;
using test_support::le32;
using test_support::le64;

// Appends a fixed string as the body, so the tests know which bytes must follow the header, and
// checks that the frame writer asks for the CLUSTER version.
class bytes_writer_t : public mailbox_write_callback_t {
 public:
  explicit bytes_writer_t(std::string bytes) : bytes_(std::move(bytes)) {}
  void write(cluster_version_t version, write_message_t *wm) override {
    EXPECT_EQ(cluster_version_t::CLUSTER, version);
    wm->append(bytes_.data(), bytes_.size());
  }

 private:
  std::string bytes_;
};

// Joining the writes makes the byte comparison independent of how the writer split them; the one
// split that matters, after the length, is checked on its own.
std::string joined(const std::vector<std::string> &writes) {
  std::string out;
  for (const std::string &w : writes) out += w;
  return out;
}

TEST(MailboxMessageTest, BytesOfAMessage) {
  struct case_t {
    std::string body;
  } cases[] = {{""}, {"abc"}, {std::string(5000, 'x')}};
  for (const case_t &c : cases) {
    recording_write_stream_t out;
    bytes_writer_t body(c.body);
    ASSERT_TRUE(write_mailbox_message(&out, -7, 0x0102030405060708ull, &body));
    // The frame is an 8-byte body length, a 4-byte thread, an 8-byte mailbox id and then the body,
    // so "abc" makes 20 + 3 = 23 bytes. The thread is signed: -7 goes out as the bytes f9 ff ff
    // ff.
    const std::string expected = le64(c.body.size()) + le32(static_cast<uint32_t>(-7)) +
                                 le64(0x0102030405060708ull) + c.body;
    EXPECT_EQ(expected, joined(out.writes()));
    EXPECT_EQ(20u + c.body.size(), joined(out.writes()).size());
    // The length goes out in a write of its own, ahead of the rest.
    EXPECT_EQ(le64(c.body.size()), out.writes().at(0));
  }
}

TEST(MailboxMessageTest, RefusedWritesAreReported) {
  // The length is the first write and the rest comes after it, so the two values put the failure
  // on either side of that split.
  for (int fail_at : {0, 1}) {
    recording_write_stream_t out(fail_at);
    bytes_writer_t body("abc");
    EXPECT_FALSE(write_mailbox_message(&out, 0, 1, &body)) << fail_at;
  }
}

TEST(MailboxMessageTest, HeaderReadsItsThreeFields) {
  // The stream holds 23 bytes and the header takes 20; "abc" must stay unread for whoever reads
  // the body.
  scripted_read_stream_t in({le64(3) + le32(2) + le64(99) + "abc"});
  mailbox_message_header_t header;
  ASSERT_EQ(archive_result_t::SUCCESS, read_mailbox_message_header(&in, &header));
  EXPECT_EQ(3u, header.body_length);
  EXPECT_EQ(2, header.thread);
  EXPECT_EQ(99u, header.mailbox_id);
  EXPECT_EQ(mailbox_message_header_size, in.consumed());
}

TEST(MailboxMessageTest, BadHeaders) {
  const std::string good = le64(3) + le32(2) + le64(99);
  // The first cuts fall inside the length (7), right after the thread (12) and one byte before the
  // end of the id (19). A cut at 10 with a failing stream must give the stream's own error, not an
  // end of file.
  struct case_t {
    std::string bytes;
    stream_end_t end;
    archive_result_t expected;
  } cases[] = {
      {good.substr(0, 7), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {good.substr(0, 12), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {good.substr(0, 19), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {good.substr(0, 10), stream_end_t::error, archive_result_t::SOCK_ERROR},
      // The largest allowed body passes; one byte more, or a length beyond 32 bits, is refused.
      {le64(max_cluster_message_body_size) + le32(0) + le64(1), stream_end_t::eof, archive_result_t::SUCCESS},
      {le64(max_cluster_message_body_size + 1) + le32(0) + le64(1), stream_end_t::eof,
       archive_result_t::RANGE_ERROR},
      {le64(4294967296ull) + le32(0) + le64(1), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {le64(~0ull) + le32(0) + le64(1), stream_end_t::eof, archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    scripted_read_stream_t in({c.bytes}, c.end);
    mailbox_message_header_t header;
    EXPECT_EQ(c.expected, read_mailbox_message_header(&in, &header)) << c.bytes.size();
  }
}

TEST(MailboxBodyTest, ReadsExactlyTheAnnouncedBytes) {
  const std::string body(200000, 'b');
  // The body arrives as 70000 and then 130000 bytes, with "next" stuck to the second piece. The
  // reader has to join the pieces and stop at byte 200000, because what follows belongs to the
  // next message.
  scripted_read_stream_t in({body.substr(0, 70000), body.substr(70000) + "next"});
  std::vector<char> out;
  ASSERT_EQ(archive_result_t::SUCCESS, read_bounded_bytes(&in, body.size(), &out));
  EXPECT_EQ(body, std::string(out.begin(), out.end()));
  EXPECT_EQ(body.size(), in.consumed());
}

TEST(MailboxBodyTest, AShortBodyCostsOnlyWhatArrived) {
  // A peer announces the largest body and sends ten bytes: the read fails without holding the announced size.
  scripted_read_stream_t in({std::string(10, 'x')});
  std::vector<char> out;
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_bounded_bytes(&in, max_cluster_message_body_size, &out));
  // Capacity is checked rather than size, since reserving the announced length up front would use
  // the memory even if no byte came. The allowance is 1 MiB for ten bytes received.
  EXPECT_LE(out.capacity(), size_t(1) << 20);

  // The same shortage on a broken stream is reported as the error, so callers can tell it from a
  // peer that closed.
  scripted_read_stream_t failing({std::string(10, 'x')}, stream_end_t::error);
  EXPECT_EQ(archive_result_t::SOCK_ERROR, read_bounded_bytes(&failing, 100, &out));

  // A length over the limit is refused before reading: the ten available bytes are still there
  // afterwards.
  scripted_read_stream_t untouched({std::string(10, 'x')});
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_bounded_bytes(&untouched, max_cluster_message_body_size + 1, &out));
  EXPECT_EQ(0u, untouched.consumed());
}

}  // namespace mailbox_message_test
}  // namespace
