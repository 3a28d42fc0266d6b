// `create` of a data directory cut short by a power cut at any file call of it, in-process on the fault layer: once
// it has returned, the directory opens as the one it made (its metadata file names the server); before that,
// `create` run again on the path either makes the directory anew or finds the whole one already made. A failing
// sync of the new directory's entry stops it.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "auth/metadata.hpp"
#include "base/base_path.hpp"
#include "base/containers/printf_buffer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/disk_io_service.hpp"
#include "perfmon/core.hpp"
#include "persist/file.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/config.hpp"
#include "startup/command_line.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace create_power_cut_test {

using test_support::reporter_t;
using test_support::writer_end_t;

constexpr int ROUNDS = 14;
// About the number of file calls below the root that `create` makes.
constexpr uint64_t CREATE_CALLS = 90;

int create_directory(const std::string &dir, const std::string &name) {
  std::vector<std::string> args = {"quillmoor", "create", "-d", dir, "-n", name, "--io-threads", "4"};
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return main_create(static_cast<int>(args.size()), argv.data());
}

// Prints "SERVER <name>" from the directory's metadata file; a missing or broken file ends the process.
void print_server_name(const std::string &dir) {
  run_in_thread_pool(
      [&] {
        disk_io_service_t io(BUFFERED_IO_MODE, 4);
        perfmon_collection_t perfmon;
        cond_t never;
        metadata_file_t file(&io, base_path_t(dir), &perfmon, &never);
        metadata_file_t::read_txn_t txn(&file, &never);
        printf("SERVER %s\n", txn.read(metadata_key_server_config(), &never).config.name.str().c_str());
      },
      2);
  fflush(stdout);
}

TEST(CreatePowerCutTest, ACreatedDirectoryOpensAndOneCutShortIsMadeAgain) {
  std::mt19937 rng(20261218);
  int rounds_returned = 0, rounds_made_again = 0;
  for (int round = 0; round < ROUNDS && !testing::Test::HasFailure(); ++round) {
    test_support::temp_dir_t root;
    const std::string dir = root.path() + "/data";
    test_support::power_cut_plan_t plan;
    plan.seed = rng();
    // Past the last call, the cut comes once `create` has returned.
    plan.cut_before = [n = rng() % (CREATE_CALLS + 10)](const test_support::file_call_info_t &call) {
      return call.serial == n;
    };
    SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << plan.seed);

    bool returned = false;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &reporter) {
      if (create_directory(dir, "powercut") == 0)
        reporter.report("created");
    };
    crash_round.take = [&](const std::string &line) { returned = returned || line == "created"; };
    crash_round.reopen = [&] {
      if (!returned) {
        // Made anew, or refused because the whole directory is there.
        const int again = create_directory(dir, "powercut");
        printf("AGAIN %d\n", again);
        fflush(stdout);
      }
      print_server_name(dir);
    };
    const test_support::crash_round_outcome_t outcome =
        test_support::run_crash_round(crash_round, writer_end_t::power_cut(root.path(), plan));
    ASSERT_EQ("", outcome.problem());
    EXPECT_NE(std::string::npos, outcome.reopened.out.find("SERVER powercut\n"))
        << outcome.reopened.out << outcome.writer.err;
    if (returned) {
      ++rounds_returned;
    } else if (outcome.reopened.out.find("AGAIN 0\n") != std::string::npos) {
      ++rounds_made_again;
    }
  }
  EXPECT_GT(rounds_returned, 0);
  EXPECT_GT(rounds_made_again, 0);
}

// A sync of the new directory's entry that fails leaves `create` unsure that the directory will outlast a power
// loss: it stops with the fatal report instead of saying it made the directory. A file system that cannot sync
// directories at all (EINVAL) only gets a warning.
TEST(CreatePowerCutTest, AFailedSyncOfTheNewDirectoryStopsCreate) {
  struct case_t {
    int error;
    bool stops;
    const char *text;
  };
  const case_t cases[] = {
      {EIO, true, "Could not sync the directory entry of '%s/data': Input/output error"},
      {EINVAL, false, "Could not sync the directory entry of '%s/data': Invalid argument"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.error);
    test_support::temp_dir_t root;
    test_support::power_cut_plan_t plan;
    // The first sync of the root: the one that follows the creation of the data directory.
    plan.fail_with = [&c, seen = false](const test_support::file_call_info_t &call) mutable {
      if (call.call != test_support::file_call_t::fsync || call.path != "." || seen)
        return 0;
      seen = true;
      return c.error;
    };
    bool returned = false;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &reporter) {
      if (create_directory(root.path() + "/data", "powercut") == 0)
        reporter.report("created");
    };
    crash_round.take = [&](const std::string &line) { returned = returned || line == "created"; };
    const test_support::crash_round_outcome_t outcome =
        test_support::run_crash_round(crash_round, writer_end_t::with_faults(root.path(), plan));
    ASSERT_EQ("", outcome.problem());
    const std::string text = strprintf(c.text, root.path().c_str());
    EXPECT_NE(std::string::npos, (outcome.writer.out + outcome.writer.err).find(text))
        << outcome.writer.out << outcome.writer.err;
    EXPECT_EQ(!c.stops, returned) << outcome.writer.out << outcome.writer.err;
    if (c.stops) {
      EXPECT_TRUE(outcome.writer.signaled && outcome.writer.signal_number == SIGABRT) << outcome.writer.err;
    }
  }
}

}  // namespace create_power_cut_test
}  // namespace
