// The Raft model test: groups of 3 and 5 members over a simulated network, driven by a seeded scheduler that
// delivers what is in flight in any order, delivers some of it twice, drops some, cuts and heals links, crashes
// members and restarts them from their storage, proposes changes and moves the simulated clock. After every step
// the safety properties are checked; at the end the faults heal and the group must commit again. A failing run names its seed; QM_RAFT_MODEL_SEED=<seed> runs that seed alone
// (in both group sizes).

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/random.hpp"
#include "base/time.hpp"
#include "raft/raft_model_checker.hpp"
#include "raft/raft_model_cluster.hpp"
#include "runtime/backtrace.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace raft_model_test {

// The run under way, for crash reports: a member that stops the process ends every run at once, so the report names
// the seed to replay.
char run_under_way[256] = "";
std::string backtrace_naming_the_run() { return std::string(run_under_way) + "\n" + format_backtrace(true); }

using raft_model::checker_t;
using raft_model::cluster_t;

struct run_result_t {
  std::vector<std::string> violations;
  int leaders = 0;
  size_t committed = 0;
  int snapshots = 0;
  // What the members had stored at the end.
  std::string final_storage;
};

// How often each kind of step is taken, in percent of the steps.
struct mix_t {
  int deliver, drop, advance_clock, propose, reconfigure, crash_or_restart, cut_or_heal;
};
// Mostly deliveries and time, some of every fault.
constexpr mix_t faulty_mix{60, 4, 21, 7, 0, 2, 3};
// Many proposals (so that snapshots are taken and sent) and membership changes.
constexpr mix_t busy_mix{55, 2, 15, 20, 2, 2, 2};

// Whether every member of member i's committed configuration has committed `value`.
bool committed_everywhere(cluster_t *cluster, int i, int32_t value) {
  const auto committed = cluster->member(i)->get_committed_state()->get();
  if (std::find(committed.state.values.begin(), committed.state.values.end(), value) == committed.state.values.end())
    return false;
  for (int j = 0; j < cluster->size(); ++j) {
    if (!committed.config.is_member(cluster->id(j))) continue;
    const std::vector<int32_t> values = cluster->member(j)->get_committed_state()->get().state.values;
    if (std::find(values.begin(), values.end(), value) == values.end()) return false;
  }
  return true;
}

// After the faults every link heals, every member comes up and nothing more is lost: within a minute of simulated
// time the group must elect a leader and commit a change on every member of its configuration.
void settle(cluster_t *cluster, checker_t *checker, simulated_time_t *clock, int32_t value,
            const std::function<void(const std::string &)> &on_violation) {
  for (int i = 0; i < cluster->size(); ++i) {
    for (int j = i + 1; j < cluster->size(); ++j) cluster->heal(i, j);
  }
  for (int i = 0; i < cluster->size(); ++i) {
    if (!cluster->is_up(i)) {
      cluster->start(i);
      checker->restarted(i);
    }
  }
  constexpr int64_t step_ms = 100, limit_ms = 60000;
  int64_t proposed_at_ms = -1;
  for (int64_t now_ms = 0; now_ms <= limit_ms; now_ms += step_ms) {
    while (!cluster->in_flight().empty()) {
      cluster->deliver(0, false);
      for (int k = 0; k < 3; ++k) coro_t::yield();
    }
    checker->check();
    for (int i = 0; i < cluster->size(); ++i) {
      if (proposed_at_ms >= 0 && committed_everywhere(cluster, i, value)) return;
    }
    // A proposal lost with a change of leader is made again.
    if (proposed_at_ms < 0 || now_ms - proposed_at_ms > 5000) {
      for (int i = 0; i < cluster->size(); ++i) {
        if (cluster->member(i)->get_readiness_for_change()->get()) {
          cluster->propose(i, ++value);
          proposed_at_ms = now_ms;
          break;
        }
      }
    }
    clock->advance(step_ms * 1000000);
    for (int k = 0; k < 3; ++k) coro_t::yield();
  }
  on_violation("no change committed everywhere within a minute after the faults were healed");
}

// One run: `steps` scheduler steps on a group of `size` members.
run_result_t run_model(uint64_t seed, int size, int steps, const mix_t &mix, bool trace) {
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
      // With nothing in flight there is nothing to deliver or drop: the roll goes to the other kinds.
      int roll = in_flight.empty() ? mix.deliver + mix.drop + randint(&rng, 100 - mix.deliver - mix.drop)
                                   : randint(&rng, 100);
      if (trace) {
        fprintf(stderr, "step %d roll %d in flight %zu%s\n", step, roll, in_flight.size(),
                cluster.describe().c_str());
      }
      // Each kind takes its share of the rolls in turn; a kind whose turn it is not passes the roll on.
      auto take = [&roll](int share) {
        if (roll < 0) return false;
        roll -= share;
        return roll < 0;
      };
      if (take(mix.deliver)) {
        cluster.deliver(randsize(&rng, in_flight.size()), chance(5));
      } else if (take(mix.drop)) {
        cluster.drop(randsize(&rng, in_flight.size()));
      } else if (take(mix.advance_clock)) {
        clock.advance(static_cast<int64_t>(1 + randint(&rng, 300)) * 1000000);
      } else if (take(mix.propose)) {
        // Mostly to a member ready for changes (a leader that reaches a quorum), which takes it.
        int i = randint(&rng, size);
        for (int k = 0; k < size && chance(80); ++k) {
          const int j = (i + k) % size;
          if (cluster.is_up(j) && cluster.member(j)->get_readiness_for_change()->get()) {
            i = j;
            break;
          }
        }
        if (cluster.is_up(i)) cluster.propose(i, next_value++);
      } else if (take(mix.reconfigure)) {
        const int i = randint(&rng, size);
        // Any members as voters, at least one; the others stay in the group without a vote.
        raft_config_t config;
        for (int j = 0; j < size; ++j) {
          (chance(60) ? config.voting_members : config.non_voting_members).insert(cluster.id(j));
        }
        if (config.voting_members.empty()) {
          config.non_voting_members.erase(cluster.id(i));
          config.voting_members.insert(cluster.id(i));
        }
        if (cluster.is_up(i)) cluster.propose_config(i, config);
      } else if (take(mix.crash_or_restart)) {
        const int i = randint(&rng, size);
        if (cluster.is_up(i)) {
          cluster.stop(i);
        } else {
          cluster.start(i);
          checker.restarted(i);
        }
      } else if (take(mix.cut_or_heal)) {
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
    if (result.violations.empty()) settle(&cluster, &checker, &clock, next_value, on_violation);
    result.leaders = static_cast<int>(cluster.announced_leaders().size());
    result.committed = cluster.committed_entries.size();
    result.final_storage = cluster.describe();
    for (int i = 0; i < size; ++i) result.snapshots += cluster.storage(i)->snapshots;
    running = nullptr;
  }
  return result;
}

std::optional<uint64_t> number_from_environment(const char *name) {
  const char *text = getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return strtoull(text, nullptr, 10);
}

// Runs the seeds [0, runs) (QM_RAFT_MODEL_RUNS and QM_RAFT_MODEL_STEPS set other counts for a longer search;
// QM_RAFT_MODEL_SEED runs one seed alone, tracing its steps) and reports the failing seeds with their first
// violation.
void run_seeds(int size, int default_runs, int default_steps, const mix_t &mix) {
  const std::optional<uint64_t> only = number_from_environment("QM_RAFT_MODEL_SEED");
  const int runs = static_cast<int>(number_from_environment("QM_RAFT_MODEL_RUNS").value_or(default_runs));
  const int steps = static_cast<int>(number_from_environment("QM_RAFT_MODEL_STEPS").value_or(default_steps));
  run_in_thread_pool(
      [&] {
        set_crash_report_hooks({&get_thread_id, &backtrace_naming_the_run});
        int leaders = 0;
        size_t committed = 0;
        int snapshots = 0;
        int failures = 0;
        for (uint64_t seed = only.value_or(0); seed < (only.has_value() ? *only + 1 : static_cast<uint64_t>(runs));
             ++seed) {
          const std::string replay = "QM_RAFT_MODEL_SEED=" + std::to_string(seed) + " QM_RAFT_MODEL_STEPS=" +
                                     std::to_string(steps) + " tests/qm_generic_tests --gtest_filter=RaftModelTest." +
                                     testing::UnitTest::GetInstance()->current_test_info()->name();
          snprintf(run_under_way, sizeof(run_under_way), "Raft model run of seed %llu; replay: %s",
                   static_cast<unsigned long long>(seed), replay.c_str());
          const run_result_t r = run_model(seed, size, steps, mix, only.has_value());
          leaders += r.leaders;
          committed += r.committed;
          snapshots += r.snapshots;
          if (!r.violations.empty()) {
            ADD_FAILURE() << "group of " << size << ", seed " << seed << ": " << r.violations.front()
                          << "\n  replay: " << replay;
            if (++failures == 5) break;
          }
        }
        install_crash_report_hooks();
        printf("groups of %d: %d leaders elected, %zu entries committed, %d snapshots stored\n", size, leaders,
               committed, snapshots);
        // The runs must have done something worth checking: elections in most, commits, and in busy runs
        // snapshots.
        if (!only.has_value()) {
          EXPECT_GT(leaders, runs / 2);
          EXPECT_GT(committed, static_cast<size_t>(runs));
          if (mix.propose >= busy_mix.propose) {
            EXPECT_GT(snapshots, runs / 4);
          }
        }
      },
      1);
}

// A seed replayed alone runs as it ran after others: the same steps leave the same stored states.
TEST(RaftModelTest, ASeedRunsTheSameWhenReplayed) {
  std::vector<run_result_t> in_sequence, alone;
  run_in_thread_pool(
      [&] {
        for (uint64_t seed : {2, 3, 4}) in_sequence.push_back(run_model(seed, 3, 300, faulty_mix, false));
      },
      1);
  for (uint64_t seed : {3, 4}) run_in_thread_pool([&] { alone.push_back(run_model(seed, 3, 300, faulty_mix, false)); }, 1);
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(in_sequence[i + 1].final_storage, alone[i].final_storage) << i;
    EXPECT_EQ(in_sequence[i + 1].leaders, alone[i].leaders) << i;
  }
  // Different seeds make different runs.
  EXPECT_NE(in_sequence[0].final_storage, in_sequence[1].final_storage);
}

// About two thousand runs in all, short enough for every test run; QM_RAFT_MODEL_RUNS searches further.
TEST(RaftModelTest, GroupsOfThree) { run_seeds(3, 1300, 120, faulty_mix); }

TEST(RaftModelTest, GroupsOfFive) { run_seeds(5, 500, 150, faulty_mix); }

TEST(RaftModelTest, BusyGroupsOfThree) { run_seeds(3, 120, 400, busy_mix); }

TEST(RaftModelTest, BusyGroupsOfFive) { run_seeds(5, 40, 600, busy_mix); }

}  // namespace raft_model_test
}  // namespace
