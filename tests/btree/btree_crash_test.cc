// A tree across crashes: a child process changes keys in hard-durability transactions through the tree operations,
// announcing each transaction's changes before it starts and reporting it once its txn_t has returned; the test kills
// it with SIGKILL at a random moment and reopens the file in a fresh child, which must find a whole tree (every node
// valid, keys in order, the statistics count equal to the keys) holding every reported change. The transaction in
// flight at the kill is there entirely or not at all. Rounds go on over the same file.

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
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/killable_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using btree_test::tree_env_t;
using serializer_test::disk_env_t;
using test_support::killable_child_t;
typedef std::map<std::string, std::string> state_t;

constexpr int ROUNDS = 16;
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

void run_writer(disk_env_t *env, int round, uint32_t seed, const killable_child_t::reporter_t &reporter) {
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

TEST(BtreeCrashTest, EveryReportedChangeSurvivesAKill) {
  test_support::temp_dir_t dir;
  const test_support::child_result_t created = serializer_test::run_with_disk_in_child(
      dir.path(), [](disk_env_t *env) { tree_env_t tree(env, tree_options(true)); }, 2);
  ASSERT_TRUE(created.exited && created.exit_code == 0) << created.err;

  // What the file must show: every reported change, and what an earlier reopening showed.
  state_t required;
  std::mt19937 rng(20261215);
  int rounds_killed_mid_transaction = 0, rounds_with_the_transaction_in_flight_there = 0;
  size_t reported_total = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const uint32_t seed = static_cast<uint32_t>(rng());
    SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);

    std::vector<std::pair<std::string, std::optional<std::string>>> in_flight;
    size_t reported = 0;
    {
      killable_child_t writer([&](const killable_child_t::reporter_t &reporter) {
        serializer_test::run_with_disk_in(
            dir.path(), [&](disk_env_t *env) { run_writer(env, round, seed, reporter); }, 2);
      });
      const size_t kill_after_reports = 1 + rng() % 80;
      const int extra_microseconds = static_cast<int>(rng() % 5000);
      auto take = [&](const std::string &line) {
        if (line == "done") {
          for (const auto &change : in_flight) {
            if (change.second.has_value()) {
              required[change.first] = *change.second;
            } else {
              required.erase(change.first);
            }
          }
          in_flight.clear();
          ++reported;
        } else {
          in_flight = parse_begin(line);
        }
      };
      ASSERT_TRUE(writer.read_then_kill([&] { return reported >= kill_after_reports; },
                                        std::chrono::microseconds(extra_microseconds), take))
          << "the writer died on its own";
    }
    reported_total += reported;

    const test_support::child_result_t dumped = serializer_test::run_with_disk_in_child(
        dir.path(), [](disk_env_t *env) { dump_tree(env); }, 2);
    ASSERT_TRUE(dumped.exited && dumped.exit_code == 0) << "the tree does not open: " << dumped.err;
    state_t recovered;
    std::string problem;
    ASSERT_TRUE(parse_dump(dumped.out, &recovered, &problem)) << problem;

    // The transaction in flight: all of it or none of it.
    std::set<std::string> in_flight_keys;
    bool all_new = true, all_old = true;
    for (const auto &change : in_flight) {
      in_flight_keys.insert(change.first);
      all_new = all_new && value_in(recovered, change.first) == change.second;
      all_old = all_old && value_in(recovered, change.first) == value_in(required, change.first);
    }
    EXPECT_TRUE(all_new || all_old) << "the transaction in flight is only partly there";
    if (!in_flight.empty()) {
      ++rounds_killed_mid_transaction;
      if (all_new && !all_old)
        ++rounds_with_the_transaction_in_flight_there;
    }
    // Every other key as reported.
    for (int n = 0; n < KEY_SPACE; ++n) {
      const std::string key = key_of(n);
      if (in_flight_keys.count(key) == 0) {
        EXPECT_EQ(value_in(required, key), value_in(recovered, key)) << key;
      }
    }
    EXPECT_EQ(0u, std::count_if(recovered.begin(), recovered.end(),
                                [](const auto &entry) { return entry.first.compare(0, 3, "key") != 0; }))
        << "keys never written";
    if (HasFailure()) {
      return;
    }
    required = recovered;
  }
  EXPECT_GT(reported_total, 0u);
  EXPECT_GT(rounds_killed_mid_transaction, 0);
  RecordProperty("rounds_with_the_transaction_in_flight_there", rounds_with_the_transaction_in_flight_there);
}

}  // namespace
