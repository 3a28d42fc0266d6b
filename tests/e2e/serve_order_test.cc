// The order of the serving sequence, as three runs log it: a server alone, a server that joins it and a proxy that
// joins it, each stopped with SIGINT. One table lists every line the sequence logs, in the order of its steps, with
// the runs that log it; standard output and the log file must hold exactly those lines in that order. A step that
// logs nothing has no row; a step that comes to log a line gets its row at its place.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "e2e/update_service.hpp"
#include "support/http_stub.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "base/version.hpp"

using e2e::regex_escape;

namespace {
namespace serve_order_test {

// The runs, as bits of a row's set of runs.
enum run_t : unsigned { ALONE = 1, JOINING = 2, PROXY = 4 };
constexpr unsigned SERVERS = ALONE | JOINING;
constexpr unsigned EVERY_RUN = SERVERS | PROXY;

struct logged_line_t {
  unsigned runs;
  // Notice lines go to standard output as well as to the log file; info lines only to the log file.
  const char *level;
  std::string pattern;
};

const char *const newer_version_line = "A newer version of the Quillmoor server is available: 9.9.9.";
const char *const uuid_form = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const char *const loopback_addresses = "(address: 127\\.0\\.0\\.1|addresses: 127\\.0\\.0\\.1, ::1)";

// What a run logs, start to finish, listening on the ports of the offset. A server's data directory is in dir.
std::vector<logged_line_t> serving_sequence(const std::string &dir, int offset) {
  const std::string addresses = loopback_addresses;
  return {
      // Before the sequence proper: the server's start with its data directory.
      {SERVERS, "notice", "Running " + regex_escape(QUILLMOOR_VERSION_BANNER) + "\\.\\.\\."},
      {SERVERS, "notice", "Running on [0-9]+\\.[0-9]+\\.[0-9]+ \\(.+\\)"},
      {SERVERS, "notice", "Loading data from directory " + regex_escape(dir)},
      // The server-configuration service, which works out the cache size.
      {SERVERS, "info", "Automatically using cache size of [0-9]+ MB"},
      // The cluster run.
      {EVERY_RUN, "notice", "Listening for intracluster connections on port " + std::to_string(29015 + offset)},
      // The initial join, which the rest waits for.
      {JOINING | PROXY, "info", "Attempting connection to 1 peer\\.\\.\\."},
      // The driver's query server.
      {EVERY_RUN, "notice", "Listening for client driver connections on port " + std::to_string(28015 + offset)},
      // The administrative HTTP server.
      {EVERY_RUN, "notice", "Listening for administrative HTTP connections on port " + std::to_string(8080 + offset)},
      {EVERY_RUN, "notice", "Listening on cluster " + addresses},
      {EVERY_RUN, "notice", "Listening on driver " + addresses},
      {EVERY_RUN, "notice", "Listening on http " + addresses},
      {EVERY_RUN, "notice",
       regex_escape("To fully expose Quillmoor on the network, bind to all addresses by running quillmoor with the "
                    "`--bind all` command line option.")},
      {SERVERS, "notice", "Server ready, \"[a-z]+\" " + std::string(uuid_form)},
      {PROXY, "notice", "Proxy ready, proxy-" + std::string(uuid_form)},
      // The version checker's first check, which the update service answers with a newer version.
      {SERVERS, "notice", regex_escape(newer_version_line)},
      // The stop condition, then the components in the reverse order of their construction.
      {EVERY_RUN, "notice", "Server got Control-C; shutting down\\.\\.\\."},
      {EVERY_RUN, "notice", "Shutting down client connections\\.\\.\\."},
      {EVERY_RUN, "notice", "All client connections closed\\."},
      {EVERY_RUN, "notice",
       "Shutting down storage engine\\.\\.\\. \\(This may take a while if you had a lot of unflushed data in the "
       "writeback cache\\.\\)"},
      {EVERY_RUN, "notice", "Storage engine shut down\\."},
  };
}

// Peers coming and going are logged whenever they do, between any two steps.
bool is_peer_line(const std::string &line) {
  static const std::regex peer("(Connected to|Disconnected from) (server \"[a-z]+\"|proxy) (proxy-)?[0-9a-f-]{36}");
  return std::regex_match(line, peer);
}

// A line as a run logged it: its level (empty on standard output, which has no levels) and its text.
struct seen_line_t {
  std::string level;
  std::string text;
};

// The lines in order, each matching its row's pattern (and level, where it has one); peers' lines are left out.
void expect_in_order(const std::vector<logged_line_t> &expected, const std::vector<seen_line_t> &seen,
                     const std::string &where) {
  SCOPED_TRACE(where);
  std::vector<seen_line_t> lines;
  std::string shown;
  for (const seen_line_t &line : seen) {
    if (is_peer_line(line.text))
      continue;
    lines.push_back(line);
    shown += line.level + " " + line.text + "\n";
  }
  EXPECT_EQ(expected.size(), lines.size()) << shown;
  for (size_t i = 0; i < std::min(expected.size(), lines.size()); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].text, std::regex(expected[i].pattern)))
        << "line " << i << ": " << lines[i].text << "\nexpected: " << expected[i].pattern;
    if (!lines[i].level.empty()) {
      EXPECT_EQ(expected[i].level, lines[i].level) << lines[i].text;
    }
  }
}

// Standard output holds the run's notice lines; the log file, from log_start on, its notice and info lines, and no
// error line.
void expect_sequence(unsigned run, const std::vector<logged_line_t> &sequence, const test_support::child_result_t &res,
                     const std::string &log_file, size_t log_start) {
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code) << res.err;
  std::vector<logged_line_t> notices;
  std::vector<logged_line_t> logged;
  for (const logged_line_t &line : sequence) {
    if ((line.runs & run) == 0)
      continue;
    logged.push_back(line);
    if (std::string(line.level) == "notice")
      notices.push_back(line);
  }

  std::vector<seen_line_t> out;
  for (const std::string &line : e2e::split_lines(res.out)) out.push_back({"", line});
  expect_in_order(notices, out, "standard output");

  std::vector<seen_line_t> in_log;
  for (const e2e::log_line_t &line : e2e::parse_log(e2e::read_file(log_file).substr(log_start))) {
    EXPECT_NE("error", line.level) << line.message;
    if (line.level == "notice" || line.level == "info")
      in_log.push_back({line.level, line.message});
  }
  expect_in_order(logged, in_log, "log file");
}

size_t log_size(const e2e::server_dir_t &dir) { return e2e::read_file(dir.path() + "/log_file").size(); }

TEST(ServeOrder, TheStepsLogInTheOrderOfTheSequence) {
  const std::string password = "pw";
  test_support::http_stub_t update_service([](const test_support::http_stub_request_t &) {
    return test_support::http_stub_t::response(200, "application/json",
                                               R"js({"status":"need_update","last_version":"9.9.9"})js");
  });
  const e2e::update_service_override_t setting(update_service.url(""));
  const e2e::server_dir_t alone_dir({"-n", "alone", "--initial-password", password});
  const size_t alone_log_start = log_size(alone_dir);
  const std::unique_ptr<e2e::server_process_t> alone = alone_dir.start();

  {
    SCOPED_TRACE("a server that joins");
    const e2e::server_dir_t joining_dir({"-n", "joining", "--initial-password", password});
    const size_t log_start = log_size(joining_dir);
    const std::unique_ptr<e2e::server_process_t> joining = joining_dir.start({alone_dir.join_target()});
    ASSERT_TRUE(joining->wait_for_line(newer_version_line));
    joining->send_signal(SIGINT);
    expect_sequence(JOINING, serving_sequence(joining_dir.path(), joining_dir.offset()), joining->finish(),
                    joining_dir.path() + "/log_file", log_start);
  }

  {
    SCOPED_TRACE("a proxy");
    test_support::temp_dir_t tmp;
    const int offset = e2e::free_port_offset();
    const std::string log_file = tmp.path() + "/proxy.log";
    e2e::server_process_t proxy({"proxy", "-j", alone_dir.join_target(), "--port-offset", std::to_string(offset),
                                 "--initial-password", password, "--log-file", log_file});
    ASSERT_TRUE(proxy.wait_for_line("Proxy ready, ")) << proxy.finish().err;
    proxy.send_signal(SIGINT);
    expect_sequence(PROXY, serving_sequence("", offset), proxy.finish(), log_file, 0);
  }

  SCOPED_TRACE("a server alone");
  ASSERT_TRUE(alone->wait_for_line(newer_version_line));
  alone->send_signal(SIGINT);
  expect_sequence(ALONE, serving_sequence(alone_dir.path(), alone_dir.offset()), alone->finish(),
                  alone_dir.path() + "/log_file", alone_log_start);
}

}  // namespace serve_order_test
}  // namespace
