// A table on five real servers under hard inserts from four connections is reconfigured through (shards, replicas)
// (2,2), (1,3), (3,2), (1,3), (2,5), (1,3), each step waited for until every replica is ready; at the end every
// server that holds a replica has, in its own store (within 30 s of the load's end, for the writes a majority
// acknowledged without it), every acknowledged document and none that was never sent. Once as it is, and once with
// a primary stopped (SIGSTOP) during the backfills of the step to five replicas and let go on later. Inserts refused
// while a primary moves count as not acknowledged. The seed is printed (QM_E2E_SEED replays it). The default run is
// short: a table of about 1.5 MB, one seed and a pause of 6 s; QM_E2E_LONG=1 makes it long: a table of about 10 MB,
// three seeds and a pause of 20 s.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_socket.hpp"
#include "e2e/insert_load.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace reconfigure_under_load_test {

using std::chrono::seconds;

struct settings_t {
  // Documents of about 250 bytes acknowledged before the first step.
  size_t fill_documents;
  int rounds;
  seconds pause;
};

settings_t settings() {
  const char *long_run = std::getenv("QM_E2E_LONG");
  if (long_run != nullptr && std::string(long_run) == "1")
    return {40000, 3, seconds(20)};
  return {6000, 1, seconds(6)};
}

// The bound of each step on a loaded machine.
constexpr seconds step_bound{120};
constexpr int connections = 4;

const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
const std::string logs = R"js([15,[[14,["quillmoor"]],"logs"]])js";
const std::string debug_status = R"js([15,[[14,["quillmoor"]],"_debug_table_status"]])js";
const std::string direct_docs = R"js([15,[[14,["test"]],"docs"],{"read_mode":"_debug_direct"}])js";

struct shape_t {
  int shards;
  int replicas;
};
const shape_t steps[] = {{2, 2}, {1, 3}, {3, 2}, {1, 3}, {2, 5}, {1, 3}};
// The step during whose backfills a primary is stopped, in the round that stops one.
constexpr size_t pause_step = 4;

// The bound on a replica's taking in the last acknowledged inserts once the load has stopped.
constexpr seconds replica_catch_up_bound{30};

// The ids of the problems that name a missing acknowledged document, as runs "first-last", so that a lost key range
// shows apart from lost single writes.
std::string missing_ids(const std::vector<std::string> &problems) {
  const std::string prefix = "acknowledged document ";
  std::vector<int64_t> ids;
  for (const std::string &problem : problems) {
    if (problem.rfind(prefix, 0) == 0)
      ids.push_back(std::stoll(problem.substr(prefix.size())));
  }
  std::string out;
  for (size_t first = 0; first < ids.size();) {
    size_t last = first;
    while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
    out += (out.empty() ? "" : ", ") + std::to_string(ids[first]);
    if (last != first)
      out += "-" + std::to_string(ids[last]);
    first = last + 1;
  }
  return std::to_string(ids.size()) + " (" + out + ")";
}

std::set<std::string> replica_servers(const e2e::table_status_t &status) {
  std::set<std::string> out;
  for (const e2e::shard_status_t &shard : status.shards)
    for (const e2e::replica_status_t &replica : shard.replicas) out.insert(replica.server);
  return out;
}

class round_t {
 public:
  round_t(uint32_t seed, bool with_pause)
      : random_(seed), with_pause_(with_pause), cluster_({"s1", "s2", "s3", "s4", "s5"}) {
    load_server_ = random_() % cluster_.size();
    for (size_t i = 0; i < cluster_.size(); ++i) drivers_.push_back(cluster_.driver(i));
  }

  void run(const settings_t &settings) {
    ASSERT_TRUE(e2e::create_replicated_table(drivers_[load_server_].get(), 1, 3));
    e2e::insert_load_t load(cluster_.driver_port(load_server_), "", docs, connections, random_(), 0);
    ASSERT_TRUE(load.wait_for_acknowledged(settings.fill_documents, seconds(300)))
        << "the table was not filled in time";
    for (size_t step = 0; step < std::size(steps) && !testing::Test::HasFailure(); ++step) run_step(step, settings);
    load.stop();
    // While the primary moves, inserts are refused; any other answer is a fault.
    size_t refused = 0;
    for (const std::string &failure : load.failures()) {
      if (e2e::is_unavailable_refusal(failure))
        ++refused;
      else
        ADD_FAILURE() << failure;
    }
    if (testing::Test::HasFailure())
      return;
    std::cout << load.acknowledged().size() << " documents acknowledged of " << load.ids_below() << " sent in "
              << load.queries() << " queries, " << refused << " refused" << std::endl;
    check_every_replica(load);
  }

 private:
  void run_step(size_t step, const settings_t &settings) {
    const shape_t shape = steps[step];
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << shape.shards << " shards, " << shape.replicas
                                    << " replicas");
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = status_driver()->run("[176,[" + docs + "],{\"shards\":" + std::to_string(shape.shards) +
                                                    ",\"replicas\":" + std::to_string(shape.replicas) + "}]");
    ASSERT_NE(std::string::npos, answer.find(R"js("reconfigured":1)js")) << answer;
    if (with_pause_ && step == pause_step)
      pause_a_primary(settings.pause);
    std::optional<e2e::table_status_t> status;
    std::string last;
    const bool ready = cluster_.wait_until(step_bound, [&] {
      return e2e::read_fully_replicated(status_driver(), shape.shards, shape.replicas, &status, &last);
    });
    if (!ready)
      print_diagnostics();
    ASSERT_TRUE(ready) << "not every replica became ready: " << (status ? e2e::describe(*status) : last);
    status_ = *status;
    std::cout << "step " << step << " (" << shape.shards << "," << shape.replicas << ") ready after "
              << e2e::millis_since(start) << " ms" << std::endl;
  }

  // Stops the primary of the step's first shard as the new replicas are filled from it, waits, and lets it go on.
  void pause_a_primary(seconds pause) {
    std::optional<e2e::table_status_t> status;
    std::string answer;
    ASSERT_TRUE(cluster_.wait_until(step_bound, [&] {
      status = e2e::read_table_status(status_driver(), &answer);
      return status && !status->shards.empty() && !status->shards[0].primary_replicas.empty();
    })) << answer;
    const size_t primary = cluster_.index_of(status->shards[0].primary_replicas[0]);
    ASSERT_LT(primary, cluster_.size());
    std::cout << "stopping " << cluster_.name(primary) << " for " << pause.count() << " s while the table shows "
              << e2e::describe(*status) << std::endl;
    cluster_.pause(primary);
    const auto until = std::chrono::steady_clock::now() + pause;
    cluster_.wait_until(pause, [&] { return std::chrono::steady_clock::now() >= until; });
    cluster_.resume(primary);
  }

  // What the servers logged about backfills, from the logs system table, and every server's contracts and
  // execution states of the table.
  void print_diagnostics() {
    try {
      for (const std::string &entry : status_driver()->read_all(logs)) {
        if (entry.find("backfill") != std::string::npos || entry.find("Backfill") != std::string::npos)
          std::cout << entry << std::endl;
      }
      for (const std::string &row : status_driver()->read_all(debug_status)) std::cout << row << std::endl;
    } catch (const e2e::client_error_t &e) {
      std::cout << "the logs or the table's state could not be read: " << e.what() << std::endl;
    }
  }

  // A driver on a server that is not stopped: the load's while it runs.
  e2e::driver_t *status_driver() {
    size_t i = load_server_;
    while (cluster_.paused(i)) i = (i + 1) % cluster_.size();
    return drivers_[i].get();
  }

  void check_every_replica(const e2e::insert_load_t &load) {
    const std::set<std::string> holders = replica_servers(status_);
    EXPECT_EQ(3u, holders.size());
    for (const std::string &name : holders) {
      const size_t i = cluster_.index_of(name);
      ASSERT_LT(i, cluster_.size());
      std::vector<std::string> documents;
      e2e::load_check_t check;
      // A majority's acknowledgement does not wait for the third replica: the last inserts may still be on their
      // way to it when the load stops, so a store is read again until it holds them or the bound has passed.
      const bool read = cluster_.wait_until(replica_catch_up_bound, [&] {
        try {
          documents = drivers_[i]->read_all(direct_docs);
        } catch (const e2e::client_error_t &e) {
          check = e2e::load_check_t{{name + " could not read its own store: " + e.what()}, 0};
          return false;
        }
        check = e2e::check_load(documents, load.acknowledged(), 0, load.ids_below());
        return check.problems.empty();
      });
      if (!read && check.problems.empty())
        check.problems.push_back("the store was not read in time");
      for (size_t p = 0; p < check.problems.size() && p < 10; ++p) ADD_FAILURE() << name << ": " << check.problems[p];
      EXPECT_EQ(0u, check.problems.size()) << "problems with the documents in the store of " << name
                                           << "; the acknowledged ids missing: " << missing_ids(check.problems);
      std::cout << name << " holds " << documents.size() << " documents; " << check.unacknowledged_present
                << " whose insert was cut off are there too" << std::endl;
    }
  }

  std::mt19937 random_;
  const bool with_pause_;
  e2e::server_cluster_t cluster_;
  size_t load_server_;
  std::vector<std::unique_ptr<e2e::driver_t>> drivers_;
  e2e::table_status_t status_;
};

void run_rounds(bool with_pause) {
  const settings_t s = settings();
  const uint32_t first_seed = e2e::seed_of_run();
  for (int r = 0; r < s.rounds && !testing::Test::HasFailure(); ++r) {
    const uint32_t seed = first_seed + static_cast<uint32_t>(r);
    SCOPED_TRACE(testing::Message() << "round seed " << seed);
    round_t(seed, with_pause).run(s);
  }
}

TEST(ReconfigureUnderLoad, EveryReplicaHoldsEveryAcknowledgedInsertAfterSixReconfigurations) { run_rounds(false); }

TEST(ReconfigureUnderLoad, AndSoWithAPrimaryStoppedDuringABackfill) { run_rounds(true); }

}  // namespace reconfigure_under_load_test
}  // namespace
