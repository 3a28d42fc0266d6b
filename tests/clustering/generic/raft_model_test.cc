// The Raft model test: groups of 3 and 5 members over a simulated network, driven by a seeded scheduler that
// delivers what is in flight in any order, delivers some of it twice, drops some, cuts and heals links, crashes
// members and restarts them from their storage, proposes changes and moves the simulated clock. After every step
// the safety properties are checked. A failing run names its seed; QM_RAFT_MODEL_SEED=<seed> runs that seed alone
// (in both group sizes).

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "clustering/generic/raft_model_checker.hpp"
#include "clustering/generic/raft_model_cluster.hpp"
#include "random.hpp"
#include "time.hpp"

namespace {

using raft_model::checker_t;
using raft_model::cluster_t;

struct run_result_t {
  std::vector<std::string> violations;
  int leaders = 0;
  size_t committed = 0;
  // What the members had stored at the end.
  std::string final_storage;
};

// One run: `steps` scheduler steps on a group of `size` members.
run_result_t run_model(uint64_t seed, int size, int steps, bool trace) {
  run_result_t result;
  cluster_t *running = nullptr;
  auto on_violation = [&](const std::string &what) {
    result.violations.push_back(what + (running != nullptr ? running->describe() : std::string()));
  };
  simulated_time_t clock;
  seed_thread_random(seed);
  random_engine_t rng(seed);
  auto chance = [&](int percent) { return randint(&rng, 100) < percent; };
  {
    cluster_t cluster(size, on_violation);
    running = &cluster;
    checker_t checker(&cluster, on_violation);
    int32_t next_value = 1;
    for (int step = 0; step < steps && result.violations.empty(); ++step) {
      std::vector<raft_model::message_t> &in_flight = cluster.in_flight();
      const int roll = randint(&rng, 100);
      if (trace) fprintf(stderr, "step %d roll %d in flight %zu%s\n", step, roll, in_flight.size(),
                         cluster.describe().c_str());
      if (!in_flight.empty() && roll < 60) {
        cluster.deliver(randsize(&rng, in_flight.size()), chance(5));
      } else if (!in_flight.empty() && roll < 64) {
        cluster.drop(randsize(&rng, in_flight.size()));
      } else if (roll < 85) {
        clock.advance(static_cast<int64_t>(1 + randint(&rng, 300)) * 1000000);
      } else if (roll < 92) {
        const int i = randint(&rng, size);
        if (cluster.is_up(i)) cluster.propose(i, next_value++);
      } else if (roll < 94) {
        const int i = randint(&rng, size);
        if (cluster.is_up(i)) {
          cluster.stop(i);
        } else {
          cluster.start(i);
          checker.restarted(i);
        }
      } else if (roll < 97) {
        const int i = randint(&rng, size), j = randint(&rng, size);
        if (i != j) {
          if (cluster.link_up(i, j)) {
            cluster.cut(i, j);
          } else {
            cluster.heal(i, j);
          }
        }
      }
      // What the step set going runs now, before the next step.
      for (int i = 0; i < 3; ++i) coro_t::yield();
      checker.check();
    }
    result.leaders = static_cast<int>(cluster.announced_leaders().size());
    result.committed = cluster.committed_entries.size();
    result.final_storage = cluster.describe();
    running = nullptr;
  }
  return result;
}

std::optional<uint64_t> number_from_environment(const char *name) {
  const char *text = getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return strtoull(text, nullptr, 10);
}

// Runs the seeds [0, runs) (QM_RAFT_MODEL_RUNS sets another count for a longer search; QM_RAFT_MODEL_SEED runs
// one seed alone, tracing its steps) and reports the failing seeds with their first violation.
void run_seeds(int size, int default_runs, int steps) {
  const std::optional<uint64_t> only = number_from_environment("QM_RAFT_MODEL_SEED");
  const int runs = static_cast<int>(number_from_environment("QM_RAFT_MODEL_RUNS").value_or(default_runs));
  run_in_thread_pool(
      [&] {
        int leaders = 0;
        size_t committed = 0;
        int failures = 0;
        for (uint64_t seed = only.value_or(0); seed < (only.has_value() ? *only + 1 : static_cast<uint64_t>(runs));
             ++seed) {
          const run_result_t r = run_model(seed, size, steps, only.has_value());
          leaders += r.leaders;
          committed += r.committed;
          if (!r.violations.empty()) {
            ADD_FAILURE() << "group of " << size << ", seed " << seed << ": " << r.violations.front()
                          << "\n  replay: QM_RAFT_MODEL_SEED=" << seed
                          << " tests/qm_generic_tests --gtest_filter=RaftModelTest.*";
            if (++failures == 5) return;
          }
        }
        printf("groups of %d: %d leaders elected, %zu entries committed\n", size, leaders, committed);
        // The runs must have done something worth checking.
        if (!only.has_value()) {
          EXPECT_GT(leaders, runs);
          EXPECT_GT(committed, static_cast<size_t>(runs));
        }
      },
      1);
}

// A seed replayed alone runs as it ran after others: the same steps leave the same stored states.
TEST(RaftModelTest, ASeedRunsTheSameWhenReplayed) {
  std::vector<run_result_t> in_sequence, alone;
  run_in_thread_pool(
      [&] {
        for (uint64_t seed : {2, 3, 4}) in_sequence.push_back(run_model(seed, 3, 300, false));
      },
      1);
  for (uint64_t seed : {3, 4}) run_in_thread_pool([&] { alone.push_back(run_model(seed, 3, 300, false)); }, 1);
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(in_sequence[i + 1].final_storage, alone[i].final_storage) << i;
    EXPECT_EQ(in_sequence[i + 1].leaders, alone[i].leaders) << i;
  }
  // Different seeds make different runs.
  EXPECT_NE(in_sequence[0].final_storage, in_sequence[1].final_storage);
}

TEST(RaftModelTest, GroupsOfThree) { run_seeds(3, 800, 300); }

TEST(RaftModelTest, GroupsOfFive) { run_seeds(5, 330, 400); }

}  // namespace
