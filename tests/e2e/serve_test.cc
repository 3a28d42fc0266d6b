// A server that really starts: the start-up and shutdown lines in order on the ports moved by --port-offset, the
// address lines and the bind hint, a taken port, a restart with the stored identity, the initial password, a second
// server on the same directory, and the default run on a new directory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using e2e::regex_escape;
using test_support::child_result_t;

namespace {
namespace serve_test {

// Runs the real server binary on temporary data directories and holds its standard output,
// standard error, log file and open ports against what a run should give. serve_output builds the
// full list of line patterns of a plain run; a test edits that list at the positions named in
// line_t, and expect_lines then compares it with the output line by line. The usual path is to
// create a directory, pick a free port offset, start the server, wait for its ready line, send
// SIGINT and read the results from finish(). Output is compared once the process has ended,
// because the list also covers the shutdown lines. Tests that restart a server keep one directory
// across runs, so the order of their cases matters.
const char *const uuid_form = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const char *const loopback_addresses = "(address: 127\\.0\\.0\\.1|addresses: 127\\.0\\.0\\.1, ::1)";
// Plain text, unlike the two patterns above: it has to pass through regex_escape before it joins a
// list of patterns.
const char *const cli_hint =
    "To fully expose Quillmoor on the network, bind to all addresses by running quillmoor with the `--bind all` "
    "command line option.";
// Also plain text, to be escaped before it is matched.
const char *const ignoring_password =
    "Ignoring --initial-password option because the admin password is already configured.";

// Positions in the output of a plain serve, for the cases that change one of its lines.
enum line_t { LOADING = 2, CLUSTER_PORT = 3, HTTP_PORT = 5, ADDRESSES = 6, HINT = 9 };

// The patterns of a plain serve's standard output, start to finish, with loopback bindings and no configuration
// file.
std::vector<std::string> serve_output(const std::string &dir, int offset, const std::string &name) {
  // A std::string, because the "Listening on ..." literals below cannot be joined to a const char
  // pointer with +.
  const std::string addresses = loopback_addresses;
  return {
      "Running " + regex_escape(QUILLMOOR_VERSION_BANNER) + "\\.\\.\\.",
      "Running on [0-9]+\\.[0-9]+\\.[0-9]+ \\(.+\\)",
      "Loading data from directory " + regex_escape(dir),
      "Listening for intracluster connections on port " + std::to_string(29015 + offset),
      "Listening for client driver connections on port " + std::to_string(28015 + offset),
      "Listening for administrative HTTP connections on port " + std::to_string(8080 + offset),
      "Listening on cluster " + addresses,
      "Listening on driver " + addresses,
      "Listening on http " + addresses,
      regex_escape(cli_hint),
      "Server ready, \"" + name + "\" " + uuid_form,
      "Server got Control-C; shutting down\\.\\.\\.",
      "Shutting down client connections\\.\\.\\.",
      "All client connections closed\\.",
      "Shutting down storage engine\\.\\.\\. \\(This may take a while if you had a lot of unflushed data in the "
      "writeback cache\\.\\)",
      "Storage engine shut down\\.",
  };
}

// Compares by position, and each pattern must match its whole line. An extra or missing line fails
// the count and usually shifts the lines after it into mismatches as well.
void expect_lines(const std::vector<std::string> &patterns, const std::string &text) {
  const std::vector<std::string> lines = e2e::split_lines(text);
  EXPECT_EQ(patterns.size(), lines.size()) << text;
  // Bounded by the shorter list, since a wrong count does not stop the function and indexing must
  // stay in range.
  for (size_t i = 0; i < std::min(patterns.size(), lines.size()); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
        << "line " << i << ": " << lines[i] << "\nexpected: " << patterns[i];
  }
  // The last line must be complete too, which the split lines alone would not show. Empty text
  // passes, for runs that print nothing.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
}

// Gives the message texts without their level, in log order, so they can be compared directly with
// lines of standard output. The level must be equal: asking for "notice" does not bring in
// warnings or errors.
std::vector<std::string> lines_of_level(const std::string &log_text, const std::string &level) {
  std::vector<std::string> messages;
  for (const e2e::log_line_t &line : e2e::parse_log(log_text)) {
    if (line.level == level)
      messages.push_back(line.message);
  }
  return messages;
}

// Returns the whole line with the server's name and UUID, so two equal results mean the same
// identity. The result is empty when there is no such line, which means two failed runs would also
// compare equal.
std::string ready_line(const child_result_t &res) {
  for (const std::string &line : e2e::split_lines(res.out)) {
    if (line.rfind("Server ready, ", 0) == 0)
      return line;
  }
  return "";
}

// Both conditions must hold on the same line, so a warning about something else does not count.
bool names_initial_password_warning(const std::string &err) {
  for (const std::string &line : e2e::split_lines(err)) {
    if (line.rfind("warn: ", 0) == 0 && line.find("--initial-password") != std::string::npos)
      return true;
  }
  return false;
}

TEST(Serve, LogsStartAndShutdownInOrderAndListensOnTheOffsetPorts) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "alpha", "--initial-password", "pw"});
  const std::string log_file = dir + "/log_file";
  // The log is appended to across runs; the size taken here lets the comparison below start at
  // this run's first line.
  const size_t log_before = e2e::read_file(log_file).size();
  const int offset = e2e::free_port_offset();

  e2e::server_process_t server(e2e::serve_args(dir, offset));
  // The streamed finish() is evaluated only when the assertion fails, so a successful run keeps
  // its server.
  ASSERT_TRUE(server.wait_for_line("Server ready, ")) << server.finish().err;
  // These connections are opened and dropped without sending anything. The one to the cluster port
  // causes the invalid header warning expected below, so removing this probe would break the
  // checks on standard error and on the log.
  for (int port : {29015 + offset, 28015 + offset, 8080 + offset}) EXPECT_TRUE(e2e::can_connect(port)) << port;
  server.send_signal(SIGINT);
  const child_result_t res = server.finish();

  EXPECT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  // The probe of the cluster port sent no cluster header, which is the one warning.
  const std::string probe_warning =
      "Received invalid clustering header from 127\\.0\\.0\\.1:[0-9]+, closing connection -- something might be "
      "connecting to the wrong port\\.";
  // The match covers all that is left of standard error, so a second warning or any error line
  // fails it.
  EXPECT_TRUE(std::regex_match(e2e::without_secret_warning(res.err), std::regex("warn: " + probe_warning + "\n")))
      << res.err;
  expect_lines(serve_output(dir, offset, "alpha"), res.out);
  // The log file holds the same lines, in the same order, at notice level and nothing above it but that warning.
  const std::string logged = e2e::read_file(log_file).substr(log_before);
  // An exact comparison rather than one by pattern: both sides come from the same run, so even the
  // version and address texts must agree.
  EXPECT_EQ(e2e::split_lines(res.out), lines_of_level(logged, "notice"));
  std::vector<std::string> warnings = lines_of_level(logged, "warn");
  // without_secret_warning works on the text of standard error; the parsed log messages need the
  // same warning taken out here.
  std::erase_if(warnings, [](const std::string &line) { return line.rfind("No cluster secret is set: ", 0) == 0; });
  // An assertion that ends the test, because the next line reads warnings[0].
  ASSERT_EQ(1u, warnings.size());
  EXPECT_TRUE(std::regex_match(warnings[0], std::regex(probe_warning))) << warnings[0];
  EXPECT_EQ(std::vector<std::string>{}, lines_of_level(logged, "error"));
  // After finish() the listeners must be gone, so the same probe now has to fail on all three
  // ports.
  for (int port : {29015 + offset, 28015 + offset, 8080 + offset}) EXPECT_FALSE(e2e::can_connect(port)) << port;
}

// With port 0 the system chooses, and the offset does not apply: each listening line names the port really bound.
TEST(Serve, PortZeroLogsThePortTheSystemChose) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "zero", "--initial-password", "pw"});
  // An offset is passed along with the zero ports on purpose, to show that it leaves them alone.
  e2e::server_process_t server(
      e2e::serve_args(dir, e2e::free_port_offset(), {"--cluster-port", "0", "--driver-port", "0", "--http-port", "0"}));
  std::set<int> ports;
  for (const std::string prefix :
       {"Listening for intracluster connections on port ", "Listening for client driver connections on port ",
        "Listening for administrative HTTP connections on port "}) {
    const std::optional<std::string> line = server.wait_for_line(prefix);
    ASSERT_TRUE(line) << prefix << server.finish().err;
    // What follows the prefix is the port number, so it can be parsed as it stands.
    const int port = std::stoi(line->substr(prefix.size()));
    EXPECT_LT(0, port) << *line;
    ports.insert(port);
  }
  ASSERT_TRUE(server.wait_for_line("Server ready, ")) << server.finish().err;
  // A set drops duplicates, so a size of 3 shows that the three listeners reported three different
  // ports.
  EXPECT_EQ(3u, ports.size());
  for (int port : ports) EXPECT_TRUE(e2e::can_connect(port)) << port;
  server.send_signal(SIGINT);
  EXPECT_EQ(0, server.finish().exit_code);
}

TEST(Serve, BindOptionsShapeTheAddressLinesAndTheHint) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "binds", "--initial-password", "pw"});
  const std::string config = tmp.path() + "/serve.conf";
  FILE *f = fopen(config.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // The setting has no part in what is checked; the file is there so that the server runs with a
  // configuration file, which changes the wording of the hint.
  fputs("io-threads=8\n", f);
  fclose(f);

  // One run of the server: its extra options and how they change the plain output. address_form is
  // a pattern, and so is hint, whose plain text is escaped in the table.
  struct case_t {
    std::vector<std::string> extra;
    std::string address_form;  // what follows "Listening on <kind> "
    std::string hint;          // empty: no hint line
    bool http_admin;
    // The cluster port is open beyond this machine, without a cluster secret: an error line says so.
    bool beyond_loopback = false;
  };
  // With --bind all the machine's other addresses are unknown, so the pattern lets them stand on
  // either side of 127.0.0.1. That row also has no hint, as nothing more could be opened, and it
  // is the one that expects the secret error.
  const std::vector<case_t> cases = {
      {{"--no-default-bind", "--bind", "127.0.0.1"}, "address: 127\\.0\\.0\\.1", regex_escape(cli_hint), true},
      {{"--bind", "127.0.0.1"}, loopback_addresses, regex_escape(cli_hint), true},
      {{"--bind", "all"}, "addresses: (.+, )?127\\.0\\.0\\.1(, .+)?", "", true, true},
      {{"--config-file", config},
       loopback_addresses,
       regex_escape("To fully expose Quillmoor on the network, bind to all addresses by adding `bind=all' to the "
                    "config file (" +
                    config + ")."),
       true},
      {{"--no-http-admin"}, loopback_addresses, regex_escape(cli_hint), false},
  };
  // The cases share one data directory, so each server must have finished before the next one
  // starts.
  for (const case_t &c : cases) {
    std::string shown;
    for (const std::string &a : c.extra) shown += " " + a;
    SCOPED_TRACE(shown);
    const int offset = e2e::free_port_offset();
    e2e::server_process_t server(e2e::serve_args(dir, offset, c.extra));
    ASSERT_TRUE(server.wait_for_line("Server ready, ")) << server.finish().err;
    EXPECT_TRUE(e2e::can_connect(28015 + offset));
    // Checked in both directions: with --no-http-admin the port must refuse connections, not just
    // go unmentioned.
    EXPECT_EQ(c.http_admin, e2e::can_connect(8080 + offset));
    server.send_signal(SIGINT);
    const child_result_t res = server.finish();
    EXPECT_EQ(0, res.exit_code);
    // Bound to every address, the missing cluster secret is an error line; else a warning.
    const std::string secret_error =
        !c.beyond_loopback
            ? ""
            : "error: No cluster secret is set and the cluster port is bound beyond this machine: any process that "
              "can reach the cluster port from the network can join this cluster and change its users and "
              "permissions. Give every server and proxy of the cluster the same --cluster-secret-file.\n";
    EXPECT_EQ(secret_error, e2e::without_secret_warning(res.err));
    // The two outcomes exclude each other. On loopback the warning must open standard error;
    // beyond it, where the error is expected, the warning must not be there at the start.
    EXPECT_EQ(secret_error.empty(), res.err.find("warn: No cluster secret is set: ") == 0) << res.err;

    std::vector<std::string> expected = serve_output(dir, offset, "binds");
    expected[ADDRESSES] = "Listening on cluster " + c.address_form;
    expected[ADDRESSES + 1] = "Listening on driver " + c.address_form;
    // The http address line stays when HTTP administration is off.
    expected[ADDRESSES + 2] = "Listening on http " + c.address_form;
    // Removing entry 9 moves the entries after it, while HTTP_PORT is 5, so the replacement below
    // still hits its line.
    if (c.hint.empty()) {
      expected.erase(expected.begin() + HINT);
    } else {
      expected[HINT] = c.hint;
    }
    if (!c.http_admin)
      expected[HTTP_PORT] = "Administrative HTTP connections are disabled\\.";
    expect_lines(expected, res.out);
  }
}

TEST(Serve, TakenPortGivesOneErrorLineAndExitStatusOne) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "taken", "--initial-password", "pw"});
  struct case_t {
    int base_port;
    std::string what;
    size_t lines_before;  // of a plain serve's output, printed before the failure
  };
  // The ports are taken in the order in which the server binds them, so each later case has one
  // more listening line before the failure.
  for (const case_t &c : std::vector<case_t>{{29015, "Could not bind to cluster port: ", CLUSTER_PORT},
                                             {28015, "Could not bind to QMO protocol port: ", CLUSTER_PORT + 1},
                                             {8080, "Could not bind to http port: ", HTTP_PORT}}) {
    SCOPED_TRACE(c.what);
    const int offset = e2e::free_port_offset();
    const int port = c.base_port + offset;
    // Holds the port until the end of this pass of the loop, so it is taken for the whole life of
    // the server.
    e2e::held_port_t held(port);
    const child_result_t res = e2e::serve_never_ready(e2e::serve_args(dir, offset));
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(1, res.exit_code);
    // The listener's own warning, then the single error line.
    EXPECT_EQ("warn: bind failed: Address already in use\nerror: " + c.what +
                  "The address at localhost:" + std::to_string(port) + " is reserved or already in use.\n",
              res.err);
    // Cuts the plain output to what comes before the failed bind. For the driver port the count is
    // 3 + 1 = 4, which keeps entries 0 to 3 and ends with the cluster port's listening line;
    // neither a ready line nor shutdown lines may follow.
    std::vector<std::string> expected = serve_output(dir, offset, "taken");
    expected.resize(c.lines_before);
    expect_lines(expected, res.out);
  }
}

TEST(Serve, RestartReadsTheStoredIdentityWhateverTheCacheSize) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "beta", "-t", "e2e", "--cache-size", "200", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  std::string first_ready;
  // The stored size is replaced, then left alone when it is the same.
  for (const std::vector<std::string> &extra : std::vector<std::vector<std::string>>{
           {}, {"--cache-size", "auto"}, {"--cache-size", "300"}, {"--cache-size", "300"}, {}}) {
    // A non-empty case holds the option and its value, so extra[1] is the size.
    SCOPED_TRACE(extra.empty() ? "no --cache-size" : extra[1]);
    const child_result_t res = e2e::serve_once(e2e::serve_args(dir, offset, extra));
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ("", e2e::without_secret_warning(res.err));
    // The plain list has no line about the cache, so a change of size must not show on standard
    // output.
    expect_lines(serve_output(dir, offset, "beta"), res.out);
    if (first_ready.empty())
      first_ready = ready_line(res);
    // Trivially true in the first run, which supplies the line; the four later runs must show the
    // same name and UUID.
    EXPECT_EQ(first_ready, ready_line(res));
  }
}

TEST(Serve, InitialPasswordIsWarnedAboutWhenEmptyAndSetOnlyOnce) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  // Created without --initial-password, so that the first case below meets an empty admin
  // password.
  const child_result_t created = test_support::run_program(QUILLMOOR_BINARY, {"create", "-d", dir, "-n", "eps"});
  ASSERT_EQ(0, created.exit_code) << created.err;
  const int offset = e2e::free_port_offset();

  struct case_t {
    std::vector<std::string> extra;
    bool warned;
    bool ignored;
  };
  // The cases build on each other through the directory: the password set by the second is what
  // makes the third ignore its option and the fourth run without a warning.
  for (const case_t &c : std::vector<case_t>{
           {{}, true, false},
           // An empty stored password is replaced...
           {{"--initial-password", "first"}, false, false},
           // ...a set one is kept.
           {{"--initial-password", "second"}, false, true},
           {{}, false, false},
       }) {
    SCOPED_TRACE(c.extra.empty() ? "no --initial-password" : c.extra[1]);
    const child_result_t res = e2e::serve_once(e2e::serve_args(dir, offset, c.extra));
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ(c.warned, names_initial_password_warning(res.err)) << res.err;
    // Left out when the warning is expected, since standard error then holds that line.
    if (!c.warned) {
      EXPECT_EQ("", e2e::without_secret_warning(res.err));
    }
    std::vector<std::string> expected = serve_output(dir, offset, "eps");
    // LOADING + 1 is 3, so the message is expected right after the "Loading data" line and before
    // the first listening line.
    if (c.ignored)
      expected.insert(expected.begin() + LOADING + 1, regex_escape(ignoring_password));
    expect_lines(expected, res.out);
  }
  // The password that was set must not appear as plain text in the log or in the metadata file.
  EXPECT_EQ(std::string::npos, e2e::read_file(dir + "/log_file").find("first"));
  EXPECT_EQ(std::string::npos, e2e::read_file(dir + "/metadata").find("first"));
}

TEST(Serve, SecondServerOnTheSameDirectoryExitsWhileTheFirstServes) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "zeta", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  e2e::server_process_t first(e2e::serve_args(dir, offset));
  ASSERT_TRUE(first.wait_for_line("Server ready, ")) << first.finish().err;

  // A different offset keeps the ports apart, so the refusal comes from the shared directory and
  // not from a taken port.
  const child_result_t refused = e2e::serve_never_ready(e2e::serve_args(dir, e2e::free_port_offset()));
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(1, refused.exit_code);
  // The message must name the directory; either output stream will do.
  EXPECT_NE(std::string::npos, (refused.out + refused.err).find(dir)) << refused.out << refused.err;

  // The refused start must leave the first server running and accepting drivers, and its output
  // below must be that of an undisturbed run.
  EXPECT_TRUE(e2e::can_connect(28015 + offset));
  first.send_signal(SIGINT);
  const child_result_t res = first.finish();
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ("", e2e::without_secret_warning(res.err));
  expect_lines(serve_output(dir, offset, "zeta"), res.out);
}

TEST(Serve, DefaultRunInitializesANewDirectoryAndServesIt) {
  test_support::temp_dir_t tmp;
  const std::string empty = tmp.path() + "/empty";
  ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
  // The first directory does not exist and the second exists but is empty; both must be
  // initialized.
  for (const std::string &dir : {tmp.path() + "/missing", empty}) {
    SCOPED_TRACE(dir);
    const int offset = e2e::free_port_offset();
    // Written out rather than taken from serve_args, because the run under test names no
    // subcommand.
    const std::vector<std::string> args = {"-d", dir, "--port-offset", std::to_string(offset), "--cores", "2"};
    const child_result_t res = e2e::serve_once(args);
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_TRUE(names_initial_password_warning(res.err)) << res.err;
    // No name was given, so the pattern accepts any non-empty one.
    std::vector<std::string> expected = serve_output(dir, offset, "[^\"]+");
    expected.insert(expected.begin(), "Initializing directory " + regex_escape(dir));
    expect_lines(expected, res.out);
    const std::string database_line =
        "Creating a default database for your convenience. (This is because you ran 'quillmoor' without 'create', "
        "'serve', or '--join', and the directory '" +
        dir + "' did not already exist or is empty.)";
    // An info message goes to the log and not to standard output, so it is looked for here. The
    // log is read from its start, as the directory was new.
    const std::vector<std::string> infos = lines_of_level(e2e::read_file(dir + "/log_file"), "info");
    EXPECT_EQ(1, std::count(infos.begin(), infos.end(), database_line));

    // The next default run serves the same server without initializing anything.
    const child_result_t again = e2e::serve_once(args);
    EXPECT_EQ(0, again.exit_code) << again.err;
    expect_lines(serve_output(dir, offset, "[^\"]+"), again.out);
    // Rules out two missing ready lines, which would compare equal in the next check.
    EXPECT_NE("", ready_line(res));
    EXPECT_EQ(ready_line(res), ready_line(again));
    const std::vector<std::string> later = lines_of_level(e2e::read_file(dir + "/log_file"), "info");
    // The log now covers both runs, so a count of 1 shows that the second run did not create the
    // database again.
    EXPECT_EQ(1, std::count(later.begin(), later.end(), database_line));
  }
}

}  // namespace serve_test
}  // namespace
