// The metadata file across crashes: a child process writes numbered records, one write transaction each, and
// reports each number once its transaction has returned; each round ends it with SIGKILL at a random moment or with
// a power cut at a moment of the table of cut points, and a fresh child must then open the file and find every
// reported record whole. Rounds go on over the same file, some records large enough to spread over several blob
// blocks, some overwriting earlier ones. The creation of the file, cut short by a power cut, leaves either the whole
// new file or none at its place.

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "base/archive/stl_types.hpp"
#include "base/base_path.hpp"
#include "base/file_utils.hpp"
#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "persist/file.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/io_fault_cases.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace file_crash_test {

using serializer_test::disk_env_t;
using test_support::reporter_t;
using test_support::writer_end_t;
typedef metadata_file_t::key_t<std::string> string_key_t;

constexpr int KILL_ROUNDS = 12;
// The metadata file's extents.
constexpr int64_t METADATA_EXTENT_SIZE = 2097152;
// Records a writer that is not killed writes before it ends by itself.
constexpr int RECORDS_PER_ROUND = 200;
// Record numbers repeat across rounds modulo this, so that later rounds overwrite records.
constexpr int RECORD_SPACE = 300;

// The key of record n, and its value in the round that wrote it.
string_key_t key_of(int n) { return string_key_t("record/").suffix(std::to_string(n % RECORD_SPACE)); }
std::string value_of(int n) {
  const size_t size = n % 5 == 0 ? 9000 + n % 7 * 1000 : n % 300;
  std::string value = std::to_string(n) + ":";
  value.resize(size < value.size() ? value.size() : size, static_cast<char>('a' + n % 26));
  return value;
}

// Opens the file in the directory, or creates it there (with the initializer's records) first.
void with_file(
    const std::string &dir, bool create, const std::function<void(metadata_file_t *, const signal_t *)> &fn,
    const std::function<void(metadata_file_t::write_txn_t *, const signal_t *)> &initializer =
        [](metadata_file_t::write_txn_t *, const signal_t *) {}) {
  serializer_test::run_with_disk_in(dir, [&](disk_env_t *env) {
    perfmon_collection_t perfmon;
    cond_t never;
    if (create) {
      create_temporary_directory(base_path_t(dir));
      metadata_file_t file(env->io(), base_path_t(dir), &perfmon, initializer, &never);
      fn(&file, &never);
    } else {
      metadata_file_t file(env->io(), base_path_t(dir), &perfmon, &never);
      fn(&file, &never);
    }
  });
}

// Prints every record as "slot number ok|BAD".
void dump_records(const std::string &dir) {
  with_file(dir, false, [&](metadata_file_t *file, const signal_t *never) {
    metadata_file_t::read_txn_t txn(file, never);
    txn.read_many<std::string>(
        string_key_t("record/"),
        [](const std::string &suffix, const std::string &value) {
          const int n = std::stoi(value.substr(0, value.find(':')));
          printf("%s %d %s\n", suffix.c_str(), n, value == value_of(n) ? "ok" : "BAD");
        },
        never);
  });
  fflush(stdout);
}

// The records of a dump: slot -> number; a damaged record fails the test.
std::map<int, int> parse_records(const std::string &out) {
  std::map<int, int> found;
  std::istringstream in(out);
  std::string slot, verdict;
  int n;
  while (in >> slot >> n >> verdict) {
    EXPECT_EQ("ok", verdict) << "record " << n << " is damaged";
    found[std::stoi(slot)] = n;
  }
  return found;
}

// Rounds over one metadata file: the writer, its end, the reopening and the check against what it reported.
class metadata_rounds_t {
 public:
  metadata_rounds_t() {
    const test_support::child_result_t created =
        test_support::run_in_child([&] { with_file(dir(), true, [](metadata_file_t *, const signal_t *) {}); });
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  // One round; make_end gets the count of records reported so far. A failure is recorded on the test.
  test_support::crash_round_outcome_t run(const std::function<writer_end_t(const size_t &)> &make_end) {
    const int first = next_;
    next_ += RECORDS_PER_ROUND;
    size_t reported = 0;
    test_support::crash_round_t round;
    round.write = [&](const reporter_t &reporter) {
      with_file(dir(), false, [&](metadata_file_t *file, const signal_t *never) {
        for (int n = first; n < first + RECORDS_PER_ROUND; ++n) {
          {
            metadata_file_t::write_txn_t txn(file, never);
            txn.write(key_of(n), value_of(n), never);
          }
          reporter.report(std::to_string(n));
        }
      });
    };
    round.take = [&](const std::string &line) {
      const int n = std::stoi(line);
      required_[n % RECORD_SPACE] = n;
      ++reported;
    };
    round.reopen = [&] { dump_records(dir()); };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    std::map<int, int> found = parse_records(outcome.reopened.out);
    for (const auto &entry : required_) {
      if (found.count(entry.first) != 1) {
        ADD_FAILURE() << "reported record " << entry.second << " is lost\n" << outcome.writer.err;
        continue;
      }
      // The write in flight at the end may be there too.
      EXPECT_TRUE(found[entry.first] == entry.second || found[entry.first] == first + static_cast<int>(reported))
          << "slot " << entry.first << " holds " << found[entry.first] << ", reported " << entry.second << "\n"
          << outcome.writer.err;
    }
    EXPECT_LE(found.size(), required_.size() + 1);
    // What the file holds from now on, the write in flight included.
    for (const auto &entry : found) required_[entry.first] = entry.second;
    return outcome;
  }

 private:
  test_support::temp_dir_t dir_;
  // Record slot -> the number whose value it must hold.
  std::map<int, int> required_;
  int next_ = 0;
};

// A round of a test on the file of the rounds (whose writers take no seed: their records are numbered).
test_support::round_runner_t runner_of(metadata_rounds_t *rounds) {
  return [rounds](uint32_t, const std::function<writer_end_t(const size_t &)> &end) { return rounds->run(end); };
}

TEST(MetadataFileCrashTest, EveryReportedWriteSurvivesAKill) {
  metadata_rounds_t rounds;
  test_support::run_kill_rounds(KILL_ROUNDS, 20261215, 40, std::chrono::microseconds(5000), runner_of(&rounds));
}

TEST(MetadataFileCrashTest, EveryReportedWriteSurvivesAPowerCut) {
  using namespace serializer_test;
  const int64_t extent = METADATA_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write("metadata", extent, n); }, 230, 3},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock("metadata", extent, n); }, 4, 8},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write("metadata", extent, n); }, 150,
       3},
      {"at a data sync", [](uint64_t n) { return cut_at_sync("metadata", n); }, 300, 3},
  };
  metadata_rounds_t rounds;
  run_cut_rounds(cut_points, 20261216, rounds.dir(), extent, runner_of(&rounds));
}

// The creation of a metadata file cut at any call of it: once the constructor has returned the whole file opens with
// its first records; before that, the directory holds either that or no metadata file at all.
TEST(MetadataFileCrashTest, CreationCutShortLeavesTheWholeFileOrNone) {
  std::mt19937 rng(20261217);
  constexpr int INITIAL_RECORDS = 20;
  int created_rounds = 0, absent_rounds = 0;
  for (int round = 0; round < 12 && !testing::Test::HasFailure(); ++round) {
    test_support::temp_dir_t dir;
    test_support::power_cut_plan_t plan;
    plan.seed = rng();
    plan.cut_before = serializer_test::cut_at_call("", rng() % 60);
    SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << plan.seed);
    bool returned = false;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &reporter) {
      with_file(
          dir.path(), true, [&](metadata_file_t *, const signal_t *) { reporter.report("created"); },
          [](metadata_file_t::write_txn_t *txn, const signal_t *never) {
            for (int n = 0; n < INITIAL_RECORDS; ++n) txn->write(key_of(n), value_of(n), never);
          });
    };
    crash_round.take = [&](const std::string &line) { returned = returned || line == "created"; };
    crash_round.reopen = [&] {
      if (!std::filesystem::exists(dir.path() + "/metadata")) {
        printf("ABSENT\n");
        return;
      }
      dump_records(dir.path());
    };
    const test_support::crash_round_outcome_t outcome =
        test_support::run_crash_round(crash_round, writer_end_t::power_cut(dir.path(), plan));
    ASSERT_EQ("", outcome.problem());
    if (outcome.reopened.out == "ABSENT\n") {
      EXPECT_FALSE(returned) << "the created file is gone\n" << outcome.writer.err;
      ++absent_rounds;
      continue;
    }
    const std::map<int, int> found = parse_records(outcome.reopened.out);
    EXPECT_EQ(static_cast<size_t>(INITIAL_RECORDS), found.size()) << outcome.writer.err;
    ++created_rounds;
  }
  EXPECT_GT(absent_rounds, 0);
  EXPECT_GT(created_rounds, 0);
}

// Each I/O fault of the table ends the writer with its report and status, and the file reopens with every record
// write that returned before it. (The file does not grow under these writers: see the resize at creation below.)
TEST(MetadataFileCrashTest, IoFaultsEndTheWriterAndTheFileReopensIntact) {
  using namespace serializer_test;
  metadata_rounds_t rounds;
  run_io_fault_rounds(io_fault_cases("metadata", METADATA_EXTENT_SIZE, false), 20261217, rounds.dir(),
                      runner_of(&rounds));
}

// A failure while the file is made ends the process with its report, and leaves either no metadata file (the
// directory takes a new one afterwards) or, when only the sync of the directory after the file took its place
// failed, the whole file.
TEST(MetadataFileCrashTest, AFailureWhileTheFileIsMadeLeavesTheWholeFileOrNone) {
  struct case_t {
    serializer_test::io_fault_case_t fault;
    bool file_left;
  };
  const std::vector<case_t> cases = {
      {serializer_test::resize_fault_case("tmp/metadata.create"), false},
      {{"a data write fails",
        [](const test_support::file_call_info_t &call) {
          return serializer_test::classify_store_call(call, METADATA_EXTENT_SIZE) ==
                         serializer_test::store_call_t::data_write
                     ? EIO
                     : 0;
        },
        [](int64_t offset, int64_t count) {
          return "I/O operation failed\\. \\(Input/output error\\) \\(offset = " + std::to_string(offset) +
                 ", count = " + std::to_string(count) + "\\)";
        },
        false},
       false},
      {{"the sync of the directory after the rename fails",
        [](const test_support::file_call_info_t &call) {
          return call.call == test_support::file_call_t::fsync && call.path == "." && call.nth > 0 ? EIO : 0;
        },
        [](int64_t, int64_t) { return "Could not sync the directory entry of '[^']*/metadata': Input/output error"; },
        false},
       true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.fault.name);
    test_support::temp_dir_t dir;
    test_support::power_cut_plan_t plan;
    plan.fail_with = c.fault.fail_with;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &) {
      with_file(
          dir.path(), true, [](metadata_file_t *, const signal_t *) {},
          [](metadata_file_t::write_txn_t *txn, const signal_t *never) {
            for (int n = 0; n < 20; ++n) txn->write(key_of(n), value_of(n), never);
          });
    };
    crash_round.take = [](const std::string &) {};
    crash_round.reopen = [&] {
      if (!std::filesystem::exists(dir.path() + "/metadata")) {
        printf("ABSENT\n");
        with_file(dir.path(), true, [](metadata_file_t *, const signal_t *) {});
        return;
      }
      dump_records(dir.path());
    };
    const test_support::crash_round_outcome_t outcome =
        test_support::run_crash_round(crash_round, writer_end_t::with_faults(dir.path(), plan));
    ASSERT_EQ("", outcome.problem());
    EXPECT_TRUE(serializer_test::ended_as_the_case_says(c.fault, outcome.writer));
    if (c.file_left) {
      EXPECT_EQ(20u, parse_records(outcome.reopened.out).size()) << outcome.reopened.out;
    } else {
      EXPECT_NE(std::string::npos, outcome.reopened.out.find("ABSENT\n")) << outcome.reopened.out;
    }
  }
}

}  // namespace file_crash_test
}  // namespace
