// Crash safety of the metadata file with the real executable: a server killed at moments it has been seen to reach
// in its start-up (its output lines are the crash round's reports), while it opens the file and writes its changed
// settings into it, always comes back with the same identity; a first start killed while it makes the data
// directory leaves a directory that the next default run initializes again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::writer_end_t;

namespace {

std::string ready_line_of(const std::string &out) {
  for (const std::string &line : e2e::split_lines(out)) {
    if (line.rfind("Server ready, ", 0) == 0)
      return line;
  }
  return "";
}

bool starts_with(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

// The start-up of a server as the round saw it through its output.
struct start_seen_t {
  bool loading = false;    // it was opening the data directory: "Loading data from directory" or "Initializing"
  bool listening = false;  // it had finished with the metadata file and went on to its ports
  std::string ready;       // its ready line, once it was serving

  void take(const std::string &line) {
    loading =
        loading || starts_with(line, "Loading data from directory ") || starts_with(line, "Initializing directory ");
    listening = listening || starts_with(line, "Listening for ");
    if (starts_with(line, "Server ready, "))
      ready = line;
  }
};

// One start of the executable with the arguments, killed once it has reached the moment (0: at once, 1: opening the
// data directory, 2: serving) and a random delay more; the seed is in the test's trace.
child_result_t kill_a_start(const std::vector<std::string> &args, int moment, std::chrono::microseconds delay,
                            start_seen_t *seen) {
  test_support::crash_round_t round;
  round.write = [&](const test_support::reporter_t &) { test_support::exec_program(QUILLMOOR_BINARY, args); };
  round.reports_on_standard_output = true;
  round.take = [&](const std::string &line) { seen->take(line); };
  const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(
      round, writer_end_t::kill_when(
                 [&] { return moment == 0 || (moment == 1 && seen->loading) || (moment == 2 && !seen->ready.empty()); },
                 delay));
  EXPECT_EQ("", outcome.problem());
  return outcome.writer;
}

}  // namespace

TEST(ServeCrash, KilledAtMomentsOfItsStartTheServerStillOpensItsMetadata) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "sturdy", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Every other start changes the stored cache size, so the killed start is often writing it.
  const std::vector<std::string> cache_sizes = {"auto", "150", "auto", "250"};

  std::string identity;
  int kills_while_opening = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string cache_size = cache_sizes[round % cache_sizes.size()];
    start_seen_t seen;
    // Mostly while the data directory is opened and the settings are written (a few milliseconds, the window that
    // matters), sometimes before it or once the server serves.
    const int moment = round % 4 == 3 ? 2 : round % 4 == 2 ? 0 : 1;
    const std::chrono::microseconds delay(rng() % (moment == 1 ? 5000 : 20000));
    const child_result_t killed =
        kill_a_start(e2e::serve_args(dir, offset, {"--cache-size", cache_size, "--initial-password", "other"}), moment,
                     delay, &seen);
    if (killed.signaled && seen.loading && !seen.listening)
      ++kills_while_opening;
    // A start that got as far as serving shows the stored identity too.
    if (!identity.empty() && !seen.ready.empty()) {
      EXPECT_EQ(identity, seen.ready);
    }
    const child_result_t res =
        e2e::serve_once(e2e::serve_args(dir, offset, {"--cache-size", cache_sizes[(round + 1) % cache_sizes.size()]}));
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", res.err);
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, \"sturdy\" ")) << res.out;
    if (identity.empty())
      identity = ready;
    EXPECT_EQ(identity, ready);
  }
  // Kills landed while the metadata file was being opened and written, not only before or after.
  EXPECT_GT(kills_while_opening, 0);
}

// A first start (the default run, or `create`) killed while it makes the data directory leaves no half-made metadata
// file: the next default run on that directory initializes it and serves, and a later start keeps that identity.
TEST(ServeCrash, KilledWhileInitializingTheDirectoryIsInitializedAgain) {
  const int offset = e2e::free_port_offset();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<std::string> port_args = {
      "--port-offset", std::to_string(offset), "--cores", "2", "--initial-password", "pw"};

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    std::vector<std::string> first_start = {"-d", dir};
    // The default run is killed once it says it initializes the directory; `create` says nothing, so it is killed
    // at a random moment from its start.
    const bool default_run = round % 2 == 0;
    if (default_run) {
      first_start.insert(first_start.end(), port_args.begin(), port_args.end());
    } else {
      first_start.insert(first_start.begin(), "create");
      first_start.insert(first_start.end(), {"--initial-password", "pw"});
    }
    start_seen_t seen;
    kill_a_start(first_start, default_run ? 1 : 0, std::chrono::microseconds(rng() % (default_run ? 20000 : 300000)),
                 &seen);
    std::vector<std::string> default_args = {"-d", dir};
    default_args.insert(default_args.end(), port_args.begin(), port_args.end());
    const child_result_t res = e2e::serve_once(default_args);
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", res.err);
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, ")) << res.out;
    const child_result_t again = e2e::serve_once(e2e::serve_args(dir, offset));
    ASSERT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(ready, ready_line_of(again.out));
  }
}
