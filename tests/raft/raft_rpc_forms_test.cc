// The byte forms of the Raft calls' requests and replies, checked against bytes built by hand, and the readers'
// answers to cut-short, failing and out-of-range input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "raft/raft_rpc_messages.hpp"
#include "raft/raft_form_bytes.hpp"
#include "raft/test_state.hpp"
#include "base/archive/test_streams.hpp"

namespace {
namespace raft_rpc_forms_test {

using archive_test::le64;
using archive_test::read_as;
using archive_test::serialized;
using raft_test::bytes;
using raft_test::id_bytes;
using raft_test::member;
using raft_test::reads;
using raft_test::test_state_t;
using test_support::le32;

// A compile-time constant because it is passed as a template argument to `read_as` and
// `deserialize`.
constexpr cluster_version_t current = cluster_version_t::CLUSTER;
using request_t = raft_rpc_request_t<test_state_t>;

request_t vote_request() {
  request_t r;
  // `emplace` selects the request kind and returns a reference into `r`, so the assignments below
  // fill the request that is returned.
  request_t::request_vote_t &v = r.request.emplace<request_t::request_vote_t>();
  // All eight bytes differ, so a swapped, shifted or truncated integer changes the form; a small
  // term would leave seven zero bytes that hide such a mistake.
  v.term = 0x0102030405060708;
  v.candidate_id = member(0x11);
  v.last_log_index = 9;
  v.last_log_term = 3;
  return r;
}

request_t snapshot_request() {
  request_t r;
  request_t::install_snapshot_t &s = r.request.emplace<request_t::install_snapshot_t>();
  s.term = 4;
  s.leader_id = member(0x22);
  s.last_included_index = 30;
  s.last_included_term = 2;
  // The negative value checks the sign: -1 has to come out as the four bytes of 0xffffffff.
  s.snapshot_state.values = {7, -1};
  s.snapshot_config.config.voting_members = {member(0x22)};
  return r;
}

request_t append_request() {
  request_t r;
  request_t::append_entries_t &a = r.request.emplace<request_t::append_entries_t>();
  a.term = 5;
  a.leader_id = member(0x33);
  a.entries.prev_index = 12;
  a.entries.prev_term = 4;
  // This entry carries no change, while the next one carries a change and keeps its default type,
  // so one message covers both settings of the change's presence byte.
  raft_log_entry_t<test_state_t> noop;
  noop.type = raft_log_entry_type_t::noop;
  noop.term = 5;
  a.entries.append(noop);
  raft_log_entry_t<test_state_t> change;
  change.term = 5;
  change.change = test_state_t::change_t{6};
  a.entries.append(change);
  a.leader_commit = 13;
  return r;
}

const std::string vote_bytes = bytes({1}) + le64(0x0102030405060708) + id_bytes(0x11) + le64(9) + le64(3);
// The tag 2 is followed by term, leader, last index and last term. Then come a one-byte count of 2
// with the two values, a count of 1 with the single voter, and two zero bytes, the last of which
// is a presence byte.
const std::string snapshot_bytes = bytes({2}) + le64(4) + id_bytes(0x22) + le64(30) + le64(2) + bytes({2}) + le32(7) +
                                   le32(0xffffffff) + bytes({1}) + id_bytes(0x22) + bytes({0, 0});
// After the previous index and term comes the entry count 2. The first entry is type 2, term 5 and
// two absent fields; the second is type 0, term 5, a present change holding 6, and one absent
// field. The leader's commit index closes the form, after the entries.
const std::string append_bytes = bytes({3}) + le64(5) + id_bytes(0x33) + le64(12) + le64(4) + bytes({2}) + bytes({2}) +
                                 le64(5) + bytes({0, 0}) + bytes({0}) + le64(5) + bytes({1}) + le32(6) + bytes({0}) +
                                 le64(13);

raft_rpc_reply_t vote_reply(uint64_t term, bool granted) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::request_vote_t{term, granted};
  return r;
}
raft_rpc_reply_t snapshot_reply(uint64_t term) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::install_snapshot_t{term};
  return r;
}
raft_rpc_reply_t append_reply(uint64_t term, bool success) {
  raft_rpc_reply_t r;
  r.reply = raft_rpc_reply_t::append_entries_t{term, success};
  return r;
}

// Each form is written as laid out, read back to the same value, and every cut short of it ends the stream early
// while a failing stream is a read error.
template <class T>
void expect_round_trip(const T &value, const std::string &form, const char *what) {
  EXPECT_EQ(serialized(value), form) << what;
  T back;
  // An assertion, since comparing `back` means nothing after a failed read. It leaves only this
  // helper, so the calling test goes on to its next form.
  ASSERT_EQ(read_as<current>(form, &back), archive_result_t::SUCCESS) << what;
  EXPECT_EQ(back, value) << what;
  // Starts at the empty stream and stops one byte short of the whole form, so every proper prefix
  // is tried, including cuts inside an integer or an id.
  for (size_t n = 0; n < form.size(); ++n) {
    T cut;
    EXPECT_EQ(read_as<current>(form.substr(0, n), &cut), archive_result_t::SOCK_EOF) << what << " cut at " << n;
    archive_test::failing_read_stream_t failing(form.substr(0, n));
    // The same prefix is used as above, but the stream fails instead of ending, so the two results
    // must stay distinct. `cut` may hold leftovers of the earlier read; only the result code is
    // checked.
    EXPECT_EQ(deserialize<current>(&failing, &cut), archive_result_t::SOCK_ERROR) << what << " failing at " << n;
  }
}

TEST(RaftRpcFormsTest, RequestsAsLaidOut) {
  expect_round_trip(vote_request(), vote_bytes, "request vote");
  expect_round_trip(snapshot_request(), snapshot_bytes, "install snapshot");
  expect_round_trip(append_request(), append_bytes, "append entries");

  // A message with no entries carries only the point it continues from.
  request_t empty;
  request_t::append_entries_t &a = empty.request.emplace<request_t::append_entries_t>();
  a.term = 1;
  a.leader_id = member(0x01);
  a.entries.prev_index = 3;
  a.entries.prev_term = 1;
  a.leader_commit = 2;
  expect_round_trip(empty, bytes({3}) + le64(1) + id_bytes(0x01) + le64(3) + le64(1) + bytes({0}) + le64(2),
                    "empty append entries");
}

TEST(RaftRpcFormsTest, RepliesAsLaidOut) {
  expect_round_trip(vote_reply(7, true), bytes({1}) + le64(7) + bytes({1}), "vote granted");
  expect_round_trip(vote_reply(8, false), bytes({1}) + le64(8) + bytes({0}), "vote refused");
  expect_round_trip(snapshot_reply(9), bytes({2}) + le64(9), "install snapshot");
  expect_round_trip(append_reply(0x1122334455667788, true), bytes({3}) + le64(0x1122334455667788) + bytes({1}),
                    "append entries");
}

// Bad bytes from a peer: each is refused without a crash or an allocation of the size it claims.
TEST(RaftRpcFormsTest, OutOfRangeFieldsAreRangeErrors) {
  const auto request = reads<request_t>;
  const auto reply = reads<raft_rpc_reply_t>;
  // Ends just before the entry count, so the first byte a case adds is that count.
  const std::string append_head = bytes({3}) + le64(5) + id_bytes(0x33) + le64(12) + le64(4);
  struct case_t {
    const char *what;
    std::function<archive_result_t()> read;
  };
  // Each case spoils one field and leaves those before it valid, so the reader gets as far as that
  // field. The count 0x80 0x80 0x80 0x80 0x10 holds seven bits a byte, low bits first: 0x10
  // shifted by 28 is 2^32. Only 64 bytes follow it, yet the answer must be a range error rather
  // than an early end, so the count has to be refused before entries are read.
  const std::vector<case_t> cases = {
      {"request tag 0", request(bytes({0}) + vote_bytes.substr(1))},
      {"request tag 4", request(bytes({4}) + vote_bytes.substr(1))},
      {"request tag 0xff", request(bytes({0xff}) + vote_bytes.substr(1))},
      {"reply tag 0", reply(bytes({0}) + le64(1) + bytes({1}))},
      {"reply tag 4", reply(bytes({4}) + le64(1) + bytes({1}))},
      {"vote granted 2", reply(bytes({1}) + le64(1) + bytes({2}))},
      {"success 2", reply(bytes({3}) + le64(1) + bytes({2}))},
      {"entry count of 2^32", request(append_head + bytes({0x80, 0x80, 0x80, 0x80, 0x10}) + std::string(64, 'x'))},
      {"entry type 3", request(append_head + bytes({1, 3}) + le64(5) + bytes({0, 0}) + le64(13))},
      {"change presence 2", request(append_head + bytes({1, 0}) + le64(5) + bytes({2}) + le64(13))},
      {"regular entry without a change", request(append_head + bytes({1, 0}) + le64(5) + bytes({0, 0}) + le64(13))},
      {"snapshot config presence 2", request(snapshot_bytes.substr(0, snapshot_bytes.size() - 1) + bytes({2}))},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.read(), archive_result_t::RANGE_ERROR) << c.what;
}

}  // namespace raft_rpc_forms_test
}  // namespace
