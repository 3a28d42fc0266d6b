// Crash safety of the metadata file: a server killed at moments of its start-up that the test saw it reach (a line
// of its output, its n-th write of the metadata file, the metadata file moved into place, the mark of a completed
// initialization made) always comes back with the same identity, and a first start killed while it made the
// directory is made again. Each test counts the kills that landed while the start was writing, and fails when none
// did: a kill that never meets a write proves nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/file_events.hpp"
#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;

namespace {
namespace metadata_crash_test {

std::string ready_line_of(const std::string &out) {
  for (const std::string &line : e2e::split_lines(out)) {
    if (line.rfind("Server ready, ", 0) == 0)
      return line;
  }
  return "";
}

// A moment of start-up at which the test kills the server: when an output line beginning with `line` appears, or
// else when the file `file` has seen `count` events of the kind.
struct kill_point_t {
  std::string name;
  std::string line;
  std::string file;
  uint32_t kind;
  int count;
};

kill_point_t at_line(const std::string &line) { return {"at the line '" + line + "'", line, "", 0, 0}; }

kill_point_t at_event(const std::string &what, const std::string &file, uint32_t kind, int count) {
  return {"at " + what, "", file, kind, count};
}

// Kills the server once it reaches the point. The n-th write of a file is also reached when the kernel merged some
// of the writes and `past_writes` says the start went on past them. A start that never reaches the point is a
// failure (and is killed all the same).
void kill_at(const kill_point_t &point, e2e::server_process_t *server, e2e::file_events_t *events,
             const std::function<bool()> &past_writes) {
  const std::function<bool()> never = [] { return false; };
  const bool reached = point.line.empty() ? events->wait_for(point.file, point.kind, point.count, server->pid(),
                                                             point.kind == IN_MODIFY ? past_writes : never)
                                          : server->wait_for_line(point.line).has_value();
  EXPECT_TRUE(reached) << "the start never reached the point " << point.name;
  server->send_signal(SIGKILL);
}

void report_kills_during_writes(int kills, int rounds) {
  std::cout << "kills that landed during writes: " << kills << " of " << rounds << std::endl;
  testing::Test::RecordProperty("kills_during_writes", kills);
  EXPECT_GT(kills, 0) << "no kill met a write";
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(ServeCrash, KilledAtMomentsOfItsStartTheServerStillOpensItsMetadata) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "sturdy", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  // The stored cache size is automatic before each killed start, which changes it, so that it writes the metadata
  // file beyond what opening it writes.
  const std::vector<std::string> victim_cache_sizes = {"150", "250"};
  const std::vector<kill_point_t> points = {
      at_line("Loading data from directory "),
      at_event("its first write of the metadata file", "metadata", IN_MODIFY, 1),
      at_event("its second write of the metadata file", "metadata", IN_MODIFY, 2),
      at_line("Listening for intracluster connections on port "),
      at_line("Server ready, "),
  };

  std::string identity;
  int kills_during_writes = 0;
  const int rounds = 2 * static_cast<int>(points.size());
  for (int round = 0; round < rounds; ++round) {
    const kill_point_t &point = points[round % points.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + point.name);
    {
      e2e::file_events_t events({dir});
      const size_t log_before = e2e::read_file(dir + "/log_file").size();
      e2e::server_process_t victim(e2e::serve_args(
          dir, offset,
          {"--cache-size", victim_cache_sizes[round % victim_cache_sizes.size()], "--initial-password", "other"}));
      kill_at(point, &victim, &events, [&] {
        return e2e::read_file(dir + "/log_file").find("Listening for intracluster connections", log_before) !=
               std::string::npos;
      });
      const child_result_t killed = victim.finish();
      EXPECT_TRUE(killed.signaled) << killed.exit_code << "\n" << killed.err;
      // The start had written to the file and had not yet gone on to its listeners when it died.
      events.drain();
      if (events.count("metadata", IN_MODIFY) > 0 &&
          killed.out.find("\nListening for intracluster connections") == std::string::npos)
        ++kills_during_writes;
      // A start that got as far as serving shows the stored identity too.
      const std::string ready = ready_line_of(killed.out);
      if (!identity.empty() && !ready.empty()) {
        EXPECT_EQ(identity, ready);
      }
    }
    const child_result_t res = e2e::serve_once(e2e::serve_args(dir, offset, {"--cache-size", "auto"}));
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", e2e::without_secret_warning(res.err));
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, \"sturdy\" ")) << res.out;
    if (identity.empty())
      identity = ready;
    EXPECT_EQ(identity, ready);
  }
  report_kills_during_writes(kills_during_writes, rounds);
}

// A first start (the default run, or `create`) killed while it makes the data directory leaves no half-made metadata
// file: the next default run on that directory initializes it, or opens the metadata file that was moved into place,
// and serves; a later start keeps that identity.
TEST(ServeCrash, KilledWhileInitializingTheDirectoryIsInitializedAgain) {
  const int offset = e2e::free_port_offset();
  const std::vector<std::string> port_args = {
      "--port-offset", std::to_string(offset), "--cores", "2", "--initial-password", "pw"};
  struct round_t {
    bool create;
    kill_point_t point;
  };
  const round_t rounds[] = {
      {true, at_event("its making of the metadata file", "metadata.create", IN_CREATE, 1)},
      {true, at_event("its first write of the metadata file", "metadata.create", IN_MODIFY, 1)},
      {true, at_event("its second write of the metadata file", "metadata.create", IN_MODIFY, 2)},
      {true, at_event("its third write of the metadata file", "metadata.create", IN_MODIFY, 3)},
      {true, at_event("the move of the metadata file into place", "metadata", IN_MOVED_TO, 1)},
      {true, at_event("the mark of a completed initialization", "initialized", IN_CREATE, 1)},
      {false, at_line("Initializing directory ")},
      {false, at_event("its first write of the metadata file", "metadata.create", IN_MODIFY, 1)},
      {false, at_event("its third write of the metadata file", "metadata.create", IN_MODIFY, 3)},
      {false, at_event("the move of the metadata file into place", "metadata", IN_MOVED_TO, 1)},
      {false, at_event("the mark of a completed initialization", "initialized", IN_CREATE, 1)},
      {false, at_line("Server ready, ")},
  };

  int kills_during_writes = 0;
  for (const round_t &r : rounds) {
    SCOPED_TRACE(std::string(r.create ? "create, " : "default run, ") + r.point.name);
    test_support::temp_dir_t tmp;
    // Made beforehand, empty, so that the watch sees everything the start does in them; both count as new.
    const std::string dir = tmp.path() + "/data";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/tmp").c_str(), 0700));
    std::vector<std::string> first_start = {"-d", dir};
    if (r.create) {
      first_start.insert(first_start.begin(), "create");
      first_start.insert(first_start.end(), {"--initial-password", "pw"});
    } else {
      first_start.insert(first_start.end(), port_args.begin(), port_args.end());
    }
    {
      e2e::file_events_t events({dir, dir + "/tmp"});
      e2e::server_process_t victim(first_start);
      kill_at(r.point, &victim, &events, [&] { return events.count("metadata", IN_MOVED_TO) > 0; });
      victim.finish();
      // The start had written to the file and had not yet marked the directory complete when it died.
      events.drain();
      if (events.count("metadata.create", IN_MODIFY) > 0 && !exists(dir + "/initialized"))
        ++kills_during_writes;
    }
    std::vector<std::string> default_run = {"-d", dir};
    default_run.insert(default_run.end(), port_args.begin(), port_args.end());
    const child_result_t res = e2e::serve_once(default_run);
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", e2e::without_secret_warning(res.err));
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, ")) << res.out;
    const child_result_t again = e2e::serve_once(e2e::serve_args(dir, offset));
    ASSERT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(ready, ready_line_of(again.out));
  }
  report_kills_during_writes(kills_during_writes, static_cast<int>(std::size(rounds)));
}

}  // namespace metadata_crash_test
}  // namespace
