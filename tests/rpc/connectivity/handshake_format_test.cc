// The parts of the handshake that need no connection: which version texts a peer may announce, which refusals it
// is told, the reading of a result code this side does not know, and reads of peer-declared lengths that cost
// only the bytes that really came.

#include "rpc/connectivity/handshake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "rpc/connectivity/message_limits.hpp"

namespace {
namespace handshake_format_test {

using archive_test::scripted_read_stream_t;

TEST(ClusterHandshakeFormat, PeerVersions) {
  struct version_case_t {
    const char *text;
    bool accepted;
    bool told_of_refusal;
  };
  const std::vector<version_case_t> cases = {
      {"2.3.0", true, true},      {"2.4.0", true, true},    {"3", true, true},          {"2.3.0.1", true, true},
      {"2.3.1", true, true},      {"2.2.9", false, true},   {"2.3", false, true},       {"1.14", false, true},
      {"1.14.2", false, true},    {"1.13.0", false, false}, {"1", false, false},        {"0.9", false, false},
      {"2.3.0-beta", false, false}, {"", false, false},     {"2..3", false, false},     {"2.3.x", false, false},
      {"99999999999999999999", false, false},
  };
  for (const version_case_t &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.accepted, resolve_peer_version(c.text).has_value());
    if (!c.accepted) {
      EXPECT_EQ(c.told_of_refusal, peer_version_understands_refusal(c.text));
    }
  }
}

TEST(ClusterHandshakeFormat, AResultCodeOfFiveOrMoreIsUnknownAndKeepsThePeersText) {
  for (uint8_t code : {5, 9, 255}) {
    scripted_read_stream_t s({std::string(1, static_cast<char>(code)) + "\x04oops" + "\x02hi"});
    handshake_result_t r = handshake_result_t::success();
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize_handshake_result(&s, &r));
    EXPECT_EQ(handshake_result_code_t::UNKNOWN_ERROR, r.get_code());
    EXPECT_EQ("oops (hi)", r.get_error_reason());
  }
  // A known code gives this side's own text, whatever the peer wrote.
  scripted_read_stream_t s({std::string("\x02") + "\x04oops" + "\x02hi"});
  handshake_result_t r = handshake_result_t::success();
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_handshake_result(&s, &r));
  EXPECT_EQ("incompatible architecture (hi)", r.get_error_reason());
}

TEST(ClusterMessageLimits, ABoundedReadGrowsOnlyWithTheBytesThatCame) {
  // 100 MiB declared, ten bytes sent.
  scripted_read_stream_t short_stream({std::string(10, 'a')});
  std::vector<char> out;
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_bounded_bytes(&short_stream, uint64_t{100} << 20, &out));
  EXPECT_LE(out.capacity(), cluster_read_chunk_size);

  // Over the cap: refused before anything is read.
  scripted_read_stream_t untouched({std::string(10, 'a')});
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_bounded_bytes(&untouched, max_cluster_message_body_size + 1, &out));
  EXPECT_EQ(0u, untouched.consumed());

  // Exactly what was declared, across chunks.
  const std::string body(cluster_read_chunk_size * 2 + 17, 'b');
  scripted_read_stream_t whole({body, "next"});
  ASSERT_EQ(archive_result_t::SUCCESS, read_bounded_bytes(&whole, body.size(), &out));
  EXPECT_EQ(body, std::string(out.begin(), out.end()));
  EXPECT_EQ(body.size(), whole.consumed());

  archive_test::failing_read_stream_t failing("abc");
  EXPECT_EQ(archive_result_t::SOCK_ERROR, read_bounded_bytes(&failing, 10, &out));
}

}  // namespace handshake_format_test
}  // namespace
