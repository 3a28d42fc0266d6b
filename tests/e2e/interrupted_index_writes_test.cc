// Writes interrupted while slow index functions run leave every index agreeing with its table. Writers insert,
// update and delete rows of a table with three indexes, two of which count r.range(w) for every row (a few
// milliseconds of work; the second is a multi index), and a fourth slow index made again at the start of each
// round, so that rounds also end while it is being built; the writers stop some of their writes or close their
// connection while they run. Each round ends with the server's shutdown at a random moment, or with a power cut
// before a random write or sync of the table's file. After the restart every row is what the answers said (or, for
// a write whose answer never came, the row before it or after it), and every index answers exactly what a full
// scan with its function answers. QM_E2E_SEED replays the draws; QM_E2E_LONG=1 runs more rounds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/index_scan_check.hpp"
#include "e2e/interrupting_writers.hpp"
#include "e2e/power_cut_round.hpp"
#include "e2e/seed.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "support/crash_round.hpp"

namespace {
namespace interrupted_index_writes_test {

using e2e::served_table_t;
using e2e::test_index_t;

constexpr int writers = 3;

int round_count() {
  const char *long_run = std::getenv("QM_E2E_LONG");
  return long_run != nullptr && std::string(long_run) == "1" ? 12 : 3;
}

// r.range(row("w")).count(), the slow part of the slow indexes.
const std::string slow_count = R"js([43,[[173,[[31,[[10,[1]],"w"]]]]]])js";
const std::string field_v = R"js([31,[[10,[1]],"v"]])js";

// The indexes that live through every round, and the one each round makes again.
const std::vector<test_index_t> lasting_indexes = {
    {"slow", "[24,[" + slow_count + "," + field_v + "]]", false},
    {"slow_multi", "[2,[" + field_v + "," + slow_count + "]]", true},
    {"plain", field_v, false},
};
const test_index_t remade_index{"remade", "[25,[" + slow_count + "," + field_v + "]]", false};

// The answer to an index_create that made the index.
const std::string index_created = R"js({"t":1,"r":[{"created":1}]})js";

std::string index_create(const test_index_t &index) {
  return "[75,[" + served_table_t::table + ",\"" + index.name + "\"," + index.function() + "]," + index.options() + "]";
}

// What the rounds of one test share: the table, the ledger of its rows, and the draws.
class rounds_t {
 public:
  rounds_t() : random_(e2e::seed_of_run()) {
    std::unique_ptr<e2e::server_process_t> server = served_.start();
    if (server == nullptr)
      return;
    e2e::driver_t admin(served_.driver_port(), served_table_t::key);
    for (const test_index_t &index : lasting_indexes) EXPECT_EQ(index_created, admin.run(index_create(index)));
    admin.run("[140,[" + served_table_t::table + "]]");
    e2e::stop_cleanly(std::move(server));
  }

  const served_table_t &served() const { return served_; }
  std::mt19937 *random() { return &random_; }

  // On the running server, at the start of a round: the remade index is dropped and made again, and is being built
  // while the round's writes begin. Once the drop is sent the index may be gone; once the create is answered it must
  // be there, whatever happens to the server after.
  void remake_index() {
    e2e::driver_t admin(served_.driver_port(), served_table_t::key);
    remade_index_acknowledged_ = false;
    admin.run("[76,[" + served_table_t::table + ",\"" + remade_index.name + "\"]]");
    const std::string created = admin.run(index_create(remade_index));
    EXPECT_EQ(index_created, created);
    remade_index_acknowledged_ = created == index_created;
  }

  bool remade_index_ready() {
    const std::string status = e2e::driver_t(served_.driver_port(), served_table_t::key)
                                   .run("[139,[" + served_table_t::table + ",\"" + remade_index.name + "\"]]");
    return status.find(R"js("ready":true)js") != std::string::npos;
  }

  std::unique_ptr<e2e::interrupting_writers_t> start_writers() {
    return std::make_unique<e2e::interrupting_writers_t>(served_.driver_port(), served_table_t::key,
                                                         served_table_t::table, writers, random_(), &ledger_);
  }

  // After the round's writers (if any) have stopped: their findings, then, on the restarted server once every index
  // is ready, the rows against the ledger and every index against a scan.
  void check(const e2e::interrupting_writers_t *round_writers) {
    if (round_writers != nullptr) {
      for (const std::string &problem : round_writers->problems()) ADD_FAILURE() << problem;
      std::cout << round_writers->writes() << " writes, " << round_writers->interrupted()
                << " of them interrupted by their writer" << std::endl;
    }
    std::unique_ptr<e2e::server_process_t> restarted = served_.start();
    ASSERT_NE(nullptr, restarted);
    e2e::driver_t driver(served_.driver_port(), served_table_t::key);
    driver.run("[140,[" + served_table_t::table + "]]");
    std::vector<std::string> problems;
    ledger_.settle(served_.documents(), &problems);
    std::vector<test_index_t> all = lasting_indexes;
    // A power cut may come before the round has made the remade index again (even before the server could take
    // queries, so that the first round never made it at all), or between its drop and the create's answer: then
    // the table may lack it, and only the index that the table has is checked.
    const std::string listed = driver.run("[77,[" + served_table_t::table + "]]");
    const bool remade_listed = listed.find("\"" + remade_index.name + "\"") != std::string::npos;
    if (remade_listed)
      all.push_back(remade_index);
    else if (remade_index_acknowledged_)
      problems.push_back("index " + remade_index.name + ": its creation was acknowledged, but the table lists " +
                         listed);
    else
      std::cout << "the remade index was not made again before the power cut" << std::endl;
    for (const test_index_t &index : all) {
      const std::vector<std::string> found = e2e::check_index_against_scan(&driver, served_table_t::table, index);
      problems.insert(problems.end(), found.begin(), found.end());
    }
    // The first few problems tell what went wrong; the count tells how much.
    for (size_t i = 0; i < problems.size() && i < 10; ++i) ADD_FAILURE() << problems[i];
    EXPECT_EQ(0u, problems.size()) << "problems with the rows and their indexes";
    std::cout << ledger_.acknowledged() << " row changes acknowledged so far" << std::endl;
    e2e::stop_cleanly(std::move(restarted));
  }

  size_t acknowledged() { return ledger_.acknowledged(); }

 private:
  served_table_t served_;
  e2e::row_ledger_t ledger_;
  std::mt19937 random_;
  // Whether the server answered the last create of the remade index, with no drop sent since.
  bool remade_index_acknowledged_ = false;
};

TEST(InterruptedIndexWrites, EveryIndexAgreesWithItsTableAfterShutdowns) {
  rounds_t rounds;
  for (int round = 0; round < round_count() && !testing::Test::HasFailure(); ++round) {
    // The shutdown comes once a number of row changes were acknowledged, and a while after that.
    const size_t changes = 5 + (*rounds.random())() % 40;
    const auto delay = std::chrono::milliseconds((*rounds.random())() % 200);
    SCOPED_TRACE(testing::Message() << "round " << round << ": shut down after " << changes << " more changes and "
                                    << delay.count() << " ms");
    std::unique_ptr<e2e::server_process_t> server = rounds.served().start();
    ASSERT_NE(nullptr, server);
    rounds.remake_index();
    std::unique_ptr<e2e::interrupting_writers_t> round_writers = rounds.start_writers();
    EXPECT_TRUE(round_writers->wait_for_acknowledged(rounds.acknowledged() + changes, std::chrono::seconds(120)));
    std::this_thread::sleep_for(delay);
    std::cout << "the remade index is " << (rounds.remade_index_ready() ? "ready" : "being built") << " at the shutdown"
              << std::endl;
    e2e::stop_cleanly(std::move(server));
    round_writers->stop();
    rounds.check(round_writers.get());
  }
}

// The server runs in a forked child of the test (see e2e/power_cut_round.hpp).
TEST(InterruptedIndexWrites, EveryIndexAgreesWithItsTableAfterPowerCuts) {
  rounds_t rounds;
  for (int round = 0; round < round_count() && !testing::Test::HasFailure(); ++round) {
    const uint64_t layer_seed = (*rounds.random())();
    // The cut comes before a write or a sync of the table's file, counted from the server's start on.
    const uint64_t cut_at = (*rounds.random())() % 400;
    SCOPED_TRACE(testing::Message() << "round " << round << ": cut before write or sync " << cut_at
                                    << " of the table's file, layer seed " << layer_seed);
    std::unique_ptr<e2e::interrupting_writers_t> round_writers;
    const test_support::crash_round_outcome_t outcome =
        e2e::run_power_cut_round(rounds.served(), layer_seed, cut_at, [&] {
          rounds.remake_index();
          round_writers = rounds.start_writers();
        });
    ASSERT_EQ("", outcome.problem());
    EXPECT_TRUE(outcome.cut_at_planned_call()) << outcome.writer.err;
    if (round_writers != nullptr)
      round_writers->stop();
    rounds.check(round_writers.get());
  }
}

}  // namespace interrupted_index_writes_test
}  // namespace
