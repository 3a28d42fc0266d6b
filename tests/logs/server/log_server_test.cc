// Log transfer: the byte forms of times, lines and replies with their refusals, and a fetch from another process
// that gets its lines in a window, the text of its read error, or the loss of the connection, and drops the lines
// whose times fall outside a second's nanoseconds.

#include "logs/server/log_server.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/timing.hpp"
#include "log_server_fixture.hpp"
#include "support/captured_log.hpp"

namespace {
namespace server_log_server_test {

using archive_test::bytes;
using archive_test::read_as;
using archive_test::serialized;

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

log_message_t message(int64_t s, long n, log_level_t level, const std::string &text) {
  log_message_t m;
  m.timestamp = timespec{s, n};
  m.uptime = timespec{2, 500};
  m.level = level;
  m.message = text;
  return m;
}

TEST(LogServerWire, TimesLinesAndRepliesReadBackAndBadOnesAreRefused) {
  // Nanoseconds of -1 are eight 0xFF bytes.
  EXPECT_EQ(bytes({7, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
            serialized(timespec{7, -1}));
  timespec t;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(serialized(timespec{7, -1}), &t));
  EXPECT_EQ(-1, t.tv_nsec);
  const std::string outside_32_bits = bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0});
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(outside_32_bits, &t));

  const log_message_t line = message(1500000000, 5, log_level_warn, "disk is slow");
  const std::string line_bytes = serialized(line);
  log_message_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(line_bytes, &back));
  EXPECT_EQ(line.message, back.message);
  EXPECT_EQ(line.level, back.level);
  EXPECT_EQ(5, back.timestamp.tv_nsec);
  // The level follows the two times.
  for (int level : {5, -1}) {
    std::string bad = line_bytes;
    bad.replace(32, 4, bytes({level & 0xff, (level >> 8) & 0xff, (level >> 16) & 0xff, (level >> 24) & 0xff}));
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(bad, &back)) << level;
  }
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>(line_bytes.substr(0, 34), &back));

  log_server_reply_t lines{std::vector<log_message_t>{line, line}};
  log_server_reply_t error{std::string("file IO error")};
  EXPECT_EQ(1, serialized(lines)[0]);
  EXPECT_EQ(2, serialized(error)[0]);
  log_server_reply_t reply;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(serialized(lines), &reply));
  EXPECT_EQ(2u, std::get<0>(reply.result).size());
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(serialized(error), &reply));
  EXPECT_EQ("file IO error", std::get<1>(reply.result));
  for (int tag : {0, 3}) {
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(bytes({tag, 0}), &reply)) << tag;
  }
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>("", &reply));
  // A count that the bytes do not back ends with the first missing line, also the largest count, which takes no
  // memory for the lines it claims.
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>(bytes({1, 0xff, 0xff, 0x7f}), &reply));
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>(bytes({1, 0xff, 0xff, 0xff, 0xff, 0x0f}), &reply));
}

TEST(LogServer, AnotherProcessFetchesTheLinesOfAWindowOrTheReasonItCanNot) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    for (int i = 0; i < 5; ++i) logNTC("line %d", i);
    p.writer->wait_until_written();
    cond_t never;
    const timespec all_from = {0, 0}, all_to = {INT64_MAX, 0};
    std::vector<log_message_t> lines =
        fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 1000, all_from, all_to, &never);
    // Newest first; the lines before ours are the cluster's own.
    if (lines.size() < 5 || lines[0].message != "line 4" || lines[4].message != "line 0") _exit(10);
    // A window of exactly one line's time, and a budget of lines counted from the end.
    const timespec third = lines[2].timestamp;
    lines = fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 1000, third, third, &never);
    if (lines.size() != 1 || lines[0].message != "line 2") _exit(11);
    lines = fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 2, all_from, all_to, &never);
    if (lines.size() != 2) _exit(12);
    lines = fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 0, all_from, all_to, &never);
    if (!lines.empty()) _exit(13);
    // The file gone from its path: the reader's text comes back.
    if (rename(p.log_path.c_str(), (p.log_path + ".moved").c_str()) != 0) _exit(14);
    try {
      fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 10, all_from, all_to, &never);
      _exit(15);
    } catch (const log_read_exc_t &e) {
      if (std::string(e.what()) !=
          "file IO error: could not open '" + p.log_path + "' for reading. (errno = Input/output error)")
        _exit(16);
    }
    // The serving process gone: the loss of contact, at once.
    p.serving->node.run.reset();
    try {
      fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 10, all_from, all_to, &never);
      _exit(17);
    } catch (const log_transfer_exc_t &e) {
      if (std::string(e.what()) != "Lost contact with server while trying to transfer log messages") _exit(18);
    }
  });
}

TEST(LogServer, APeersLinesWithNanosecondsOutsideASecondAreDroppedWithAWarning) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    // A peer that answers with lines the wire lets through but whose times can't be compared or printed.
    log_request_mailbox_t bad_server(
        &p.serving->mailbox, [&](const signal_t *, int32_t, const timespec &, const timespec &,
                                 const log_reply_mailbox_t::address_t &reply) {
          log_message_t bad_uptime = message(1500000002, 0, log_level_info, "bad uptime");
          bad_uptime.uptime.tv_nsec = 1000000000;
          send_mailbox(&p.serving->mailbox, reply,
                       log_server_reply_t{std::vector<log_message_t>{
                           message(1500000003, -1, log_level_info, "negative"), bad_uptime,
                           message(1500000001, 999999999, log_level_info, "good"),
                           message(1500000000, 1000000000, log_level_info, "a whole second")}});
        });
    cond_t never;
    std::vector<log_message_t> lines;
    test_support::captured_log_t log;
    lines = fetch_log_file(&p.asking->mailbox, log_server_business_card_t(bad_server.get_address()), 1000,
                           timespec{0, 0}, timespec{INT64_MAX, 0}, &never);
    if (lines.size() != 1 || lines[0].message != "good") _exit(10);
    if (log.lines.size() != 1 || log.lines[0].first != log_level_warn ||
        log.lines[0].second.find("Dropped 3 log lines from peer ") != 0)
      _exit(11);
  });
}

TEST(LogServer, ARequestWithAWindowOutsideASecondsNanosecondsIsDroppedUnanswered) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    int answers = 0;
    log_reply_mailbox_t replies(&p.asking->mailbox,
                                [&](const signal_t *, const peer_id_t &, const log_server_reply_t &) { ++answers; });
    const timespec good = {1, 0};
    for (const timespec bad : {timespec{1, -1}, timespec{1, 1000000000}}) {
      send_mailbox(&p.asking->mailbox, p.server->get_business_card().address, 10, bad, good, replies.get_address());
      send_mailbox(&p.asking->mailbox, p.server->get_business_card().address, 10, good, bad, replies.get_address());
    }
    // The server goes on answering: a good request after the bad ones is the only one answered.
    cond_t never;
    fetch_log_file(&p.asking->mailbox, p.server->get_business_card(), 10, good, timespec{INT64_MAX, 0}, &never);
    signal_timer_t settle(200);
    settle.wait_lazily_unordered();
    if (answers != 0) _exit(10);
  });
}

}  // namespace server_log_server_test
}  // namespace
