// The metadata file across crashes: a child process writes numbered records, one write transaction each, and
// reports each number once its transaction has returned; the test kills it with SIGKILL at a random moment, and a
// fresh child must then open the file and find every reported record whole. Rounds go on over the same file, some
// records large enough to spread over several blob blocks, some overwriting earlier ones.

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "base_path.hpp"
#include "clustering/administration/persist/file.hpp"
#include "concurrency/cond_var.hpp"
#include "containers/archive/stl_types.hpp"
#include "file_utils.hpp"
#include "perfmon/core.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/killable_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using serializer_test::disk_env_t;
using test_support::killable_child_t;
typedef metadata_file_t::key_t<std::string> string_key_t;

constexpr int ROUNDS = 12;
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

void with_file(const std::string &dir, bool create,
               const std::function<void(metadata_file_t *, const signal_t *)> &fn) {
  serializer_test::run_with_disk_in(dir, [&](disk_env_t *env) {
    perfmon_collection_t perfmon;
    cond_t never;
    if (create) {
      create_temporary_directory(base_path_t(dir));
      metadata_file_t file(
          env->io(), base_path_t(dir), &perfmon, [](metadata_file_t::write_txn_t *, const signal_t *) {}, &never);
      fn(&file, &never);
    } else {
      metadata_file_t file(env->io(), base_path_t(dir), &perfmon, &never);
      fn(&file, &never);
    }
  });
}

TEST(MetadataFileCrashTest, EveryReportedWriteSurvivesAKill) {
  test_support::temp_dir_t dir;
  const test_support::child_result_t created =
      test_support::run_in_child([&] { with_file(dir.path(), true, [](metadata_file_t *, const signal_t *) {}); });
  ASSERT_TRUE(created.exited && created.exit_code == 0) << created.err;

  // Record slot -> the number whose value it must hold.
  std::map<int, int> required;
  std::mt19937 rng(20261215);
  int next = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int first = next;
    int reported = 0;
    {
      killable_child_t writer([&](const killable_child_t::reporter_t &reporter) {
        with_file(dir.path(), false, [&](metadata_file_t *file, const signal_t *never) {
          for (int n = first; n < first + RECORDS_PER_ROUND; ++n) {
            {
              metadata_file_t::write_txn_t txn(file, never);
              txn.write(key_of(n), value_of(n), never);
            }
            reporter.report(std::to_string(n));
          }
        });
      });
      const int kill_after = 1 + static_cast<int>(rng() % 40);
      const int extra_microseconds = static_cast<int>(rng() % 5000);
      ASSERT_TRUE(writer.read_then_kill([&] { return reported >= kill_after; },
                                        std::chrono::microseconds(extra_microseconds),
                                        [&](const std::string &line) {
                                          const int n = std::stoi(line);
                                          required[n % RECORD_SPACE] = n;
                                          ++reported;
                                        }))
          << "the writer died on its own";
    }
    next = first + RECORDS_PER_ROUND;

    // A fresh open lists every record as "slot number ok|BAD".
    const test_support::child_result_t dumped = test_support::run_in_child([&] {
      with_file(dir.path(), false, [&](metadata_file_t *file, const signal_t *never) {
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
    });
    ASSERT_TRUE(dumped.exited && dumped.exit_code == 0) << "the file does not open: " << dumped.err;
    std::map<int, int> found;
    std::istringstream in(dumped.out);
    std::string slot, verdict;
    int n;
    while (in >> slot >> n >> verdict) {
      EXPECT_EQ("ok", verdict) << "record " << n << " is damaged";
      found[std::stoi(slot)] = n;
    }
    for (const auto &entry : required) {
      ASSERT_TRUE(found.count(entry.first) == 1) << "reported record " << entry.second << " is lost";
      // The write in flight at the kill may be there too.
      EXPECT_TRUE(found[entry.first] == entry.second || found[entry.first] == next - RECORDS_PER_ROUND + reported)
          << "slot " << entry.first << " holds " << found[entry.first] << ", reported " << entry.second;
    }
    EXPECT_LE(found.size(), required.size() + 1);
    if (HasFailure()) {
      return;
    }
    // What the file holds from now on, the write in flight included.
    for (const auto &entry : found) required[entry.first] = entry.second;
  }
}

}  // namespace
