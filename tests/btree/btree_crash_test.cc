// A tree across crashes: a child process changes keys in hard-durability transactions through the tree operations,
// announcing each transaction's changes before it starts and reporting it once its txn_t has returned; each round
// ends it with SIGKILL at a random moment or with a power cut at a moment of the table of cut points, and reopens
// the file in a fresh child, which must find a whole tree (every node valid, keys in order, the statistics count
// equal to the keys) holding every reported change. The transaction in flight at the end is there entirely or not
// at all. Rounds go on over the same file.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/io_fault_cases.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace btree_crash_test {

using btree_test::tree_env_t;
using serializer_test::disk_env_t;
using test_support::reporter_t;
using test_support::writer_end_t;
typedef std::map<std::string, std::string> state_t;

constexpr int KILL_ROUNDS = 16;
constexpr int KEY_SPACE = 400;
// Transactions before a writer that was not killed ends by itself.
constexpr int TXNS_PER_ROUND = 300;

btree_test::tree_options_t tree_options(bool create) {
  btree_test::tree_options_t options;
  options.create = create;
  options.cache.with_merger = true;
  return options;
}

// Keys and values are printable and without blanks or colons, so that they travel in report lines as they are.
std::string key_of(int n) {
  std::string key = "key" + std::to_string(n) + "_";
  key.resize(40 + n * 37 % 80, 'x');
  return key;
}

// ---- The writer child: "begin key:value key:- ..." (a dash for a deletion), then the transaction, then "done".

void run_writer(disk_env_t *env, int round, uint32_t seed, const reporter_t &reporter) {
  tree_env_t tree(env, tree_options(false));
  std::mt19937 rng(seed);
  for (int n = 0; n < TXNS_PER_ROUND; ++n) {
    std::set<int> keys;
    const int count = 1 + static_cast<int>(rng() % 6);
    while (static_cast<int>(keys.size()) < count) keys.insert(static_cast<int>(rng() % KEY_SPACE));
    std::vector<tree_env_t::change_t> changes;
    std::string line = "begin";
    for (int k : keys) {
      tree_env_t::change_t change;
      change.key = key_of(k);
      change.timestamp = repli_timestamp_t{static_cast<uint64_t>(round) * 100000 + n};
      if (rng() % 100 < 70) {
        change.value = "r" + std::to_string(round) + "n" + std::to_string(n) + std::string(rng() % 100, 'v');
      }
      line += " " + change.key + ":" + change.value.value_or("-");
      changes.push_back(change);
    }
    reporter.report(line);
    tree.apply(changes, write_durability_t::hard);
    reporter.report("done");
  }
}

// ---- The reader child: "PROBLEM ..." when the tree is broken, else "E key :value" per key, "POP n", "END".

void dump_tree(disk_env_t *env) {
  tree_env_t tree(env, tree_options(false));
  const btree_test::tree_shape_t shape = tree.check_tree();
  if (!shape.problem.empty()) {
    printf("PROBLEM %s\n", shape.problem.c_str());
  } else {
    for (const auto &entry : shape.entries) printf("E %s :%s\n", entry.first.c_str(), entry.second.c_str());
    printf("POP %lld\n", static_cast<long long>(tree.population()));
    printf("END\n");
  }
  fflush(stdout);
}

// The dump's keys; false (with the reason) when the tree is broken, its count is off or the dump is cut short.
bool parse_dump(const std::string &out, state_t *state, std::string *problem) {
  std::istringstream in(out);
  std::string kind;
  while (in >> kind) {
    if (kind == "E") {
      std::string key, value;
      in >> key >> value;
      (*state)[key] = value.substr(1);
    } else if (kind == "POP") {
      long long population = -1;
      in >> population;
      if (population != static_cast<long long>(state->size())) {
        *problem = "the statistics block counts " + std::to_string(population) + " keys, the tree holds " +
                   std::to_string(state->size());
        return false;
      }
    } else if (kind == "END") {
      return true;
    } else {
      std::getline(in, *problem);
      return false;
    }
  }
  *problem = "the dump is cut short";
  return false;
}

// The changes of a "begin" line: key -> value, or nothing for a deletion.
std::vector<std::pair<std::string, std::optional<std::string>>> parse_begin(const std::string &line) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  std::istringstream in(line);
  std::string word;
  in >> word;
  while (in >> word) {
    const size_t colon = word.find(':');
    const std::string value = word.substr(colon + 1);
    changes.emplace_back(word.substr(0, colon), value == "-" ? std::nullopt : std::optional<std::string>(value));
  }
  return changes;
}

std::optional<std::string> value_in(const state_t &state, const std::string &key) {
  const auto it = state.find(key);
  return it == state.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Rounds over one tree file: the writer, its end, the reopening and the check against what it reported.
class tree_rounds_t {
 public:
  tree_rounds_t() {
    const test_support::child_result_t created = serializer_test::run_with_disk_in_child(
        dir_.path(), [](disk_env_t *env) { tree_env_t tree(env, tree_options(true)); }, 2);
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  // One round; make_end gets the count of transactions reported so far. A failure is recorded on the test.
  test_support::crash_round_outcome_t run(uint32_t seed, const std::function<writer_end_t(const size_t &)> &make_end) {
    const int round = round_++;
    std::vector<std::pair<std::string, std::optional<std::string>>> in_flight;
    size_t reported = 0;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &reporter) {
      serializer_test::run_with_disk_in(
          dir_.path(), [&](disk_env_t *env) { run_writer(env, round, seed, reporter); }, 2);
    };
    crash_round.take = [&](const std::string &line) {
      if (line == "done") {
        for (const auto &change : in_flight) {
          if (change.second.has_value()) {
            required_[change.first] = *change.second;
          } else {
            required_.erase(change.first);
          }
        }
        in_flight.clear();
        ++reported;
      } else {
        in_flight = parse_begin(line);
      }
    };
    crash_round.reopen = [&] {
      serializer_test::run_with_disk_in(
          dir_.path(), [](disk_env_t *env) { dump_tree(env); }, 2);
    };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(crash_round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    reported_total += reported;

    state_t recovered;
    std::string problem;
    if (!parse_dump(outcome.reopened.out, &recovered, &problem)) {
      ADD_FAILURE() << problem << "\n" << outcome.writer.err;
      return outcome;
    }
    // The transaction in flight: all of it or none of it.
    std::set<std::string> in_flight_keys;
    bool all_new = true, all_old = true;
    for (const auto &change : in_flight) {
      in_flight_keys.insert(change.first);
      all_new = all_new && value_in(recovered, change.first) == change.second;
      all_old = all_old && value_in(recovered, change.first) == value_in(required_, change.first);
    }
    EXPECT_TRUE(all_new || all_old) << "the transaction in flight is only partly there\n" << outcome.writer.err;
    if (!in_flight.empty()) {
      ++rounds_ended_mid_transaction;
      if (all_new && !all_old)
        ++rounds_with_the_transaction_in_flight_there;
    }
    // Every other key as reported.
    for (int n = 0; n < KEY_SPACE; ++n) {
      const std::string key = key_of(n);
      if (in_flight_keys.count(key) == 0) {
        EXPECT_EQ(value_in(required_, key), value_in(recovered, key)) << key << "\n" << outcome.writer.err;
      }
    }
    EXPECT_EQ(0u, std::count_if(recovered.begin(), recovered.end(),
                                [](const auto &entry) { return entry.first.compare(0, 3, "key") != 0; }))
        << "keys never written";
    required_ = recovered;
    return outcome;
  }

  size_t reported_total = 0;
  int rounds_ended_mid_transaction = 0;
  int rounds_with_the_transaction_in_flight_there = 0;

 private:
  test_support::temp_dir_t dir_;
  // What the file must show: every reported change, and what an earlier reopening showed.
  state_t required_;
  int round_ = 0;
};

// A round of a test on one file of the rounds.
test_support::round_runner_t runner_of(tree_rounds_t *rounds) {
  return [rounds](uint32_t seed, const std::function<writer_end_t(const size_t &)> &end) {
    return rounds->run(seed, end);
  };
}

TEST(BtreeCrashTest, EveryReportedChangeSurvivesAKill) {
  tree_rounds_t rounds;
  test_support::run_kill_rounds(KILL_ROUNDS, 20261215, 80, std::chrono::microseconds(5000), runner_of(&rounds));
  EXPECT_GT(rounds.reported_total, 0u);
  EXPECT_GT(rounds.rounds_ended_mid_transaction, 0);
  RecordProperty("rounds_with_the_transaction_in_flight_there", rounds.rounds_with_the_transaction_in_flight_there);
}

TEST(BtreeCrashTest, EveryReportedChangeSurvivesAPowerCut) {
  using namespace serializer_test;
  const std::string file = cache_test::DEFAULT_FILE_NAME;
  const int64_t extent = log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write(file, extent, n); }, 300, 3},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock(file, extent, n); }, 4, 12},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write(file, extent, n); }, 250, 3},
      {"at a data sync", [=](uint64_t n) { return cut_at_sync(file, n); }, 250, 3},
  };
  tree_rounds_t rounds;
  run_cut_rounds(cut_points, 20261216, rounds.dir(), extent, runner_of(&rounds));
  EXPECT_GT(rounds.reported_total, 0u);
}

// Each I/O fault of the table ends the writer with its report and status, and the file reopens with every change
// that returned before it.
TEST(BtreeCrashTest, IoFaultsEndTheWriterAndTheFileReopensIntact) {
  using namespace serializer_test;
  tree_rounds_t rounds;
  run_io_fault_rounds(
      io_fault_cases(cache_test::DEFAULT_FILE_NAME, log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE),
      20261217, rounds.dir(), runner_of(&rounds));
}

}  // namespace btree_crash_test
}  // namespace
