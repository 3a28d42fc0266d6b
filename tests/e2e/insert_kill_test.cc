// Inserts with hard durability survive the end of their server: a server taking single documents and batches from
// several connections is killed with SIGKILL at a random moment, or loses its power before a random write or sync
// of its table's file; after a restart every acknowledged document is there exactly as written. The seed of the
// draws is printed; QM_E2E_SEED set to it replays the draws.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "e2e/insert_load.hpp"
#include "e2e/power_cut_round.hpp"
#include "e2e/seed.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "support/crash_round.hpp"

namespace {
namespace insert_kill_test {

constexpr int connections = 4;
constexpr int rounds = 5;

// What the rounds have sent and had acknowledged so far, checked after each restart.
struct ledger_t {
  std::set<int64_t> acknowledged;
  int64_t ids_below = 0;

  void add(const e2e::insert_load_t &load) {
    acknowledged.insert(load.acknowledged().begin(), load.acknowledged().end());
    ids_below = load.ids_below();
    for (const std::string &failure : load.failures()) ADD_FAILURE() << failure;
  }
  // On the restarted server of the table.
  void check(const e2e::served_table_t &served) const {
    const e2e::load_check_t check = e2e::check_load(served.documents(), acknowledged, 0, ids_below);
    // The first few problems tell what went wrong; the count tells how much.
    for (size_t i = 0; i < check.problems.size() && i < 10; ++i) ADD_FAILURE() << check.problems[i];
    EXPECT_EQ(0u, check.problems.size()) << "problems with the documents";
    std::cout << acknowledged.size() << " documents acknowledged of " << ids_below << " sent; "
              << check.unacknowledged_present << " whose insert was cut off are there too" << std::endl;
  }
};

TEST(InsertKill, AcknowledgedHardInsertsSurviveSigkill) {
  std::mt19937 random(e2e::seed_of_run());
  e2e::served_table_t served;
  ledger_t ledger;
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    // The kill comes once a number of documents were acknowledged, and a while after that.
    const size_t kill_after = 1 + random() % 400;
    const auto delay = std::chrono::microseconds(random() % 50000);
    SCOPED_TRACE(testing::Message() << "round " << round << ": kill after " << kill_after << " documents and "
                                    << delay.count() << " us");
    std::unique_ptr<e2e::server_process_t> server = served.start();
    ASSERT_NE(nullptr, server);
    e2e::insert_load_t load(served.driver_port(), served.key, served.table, connections, random(), ledger.ids_below);
    EXPECT_TRUE(load.wait_for_acknowledged(kill_after, std::chrono::seconds(120)));
    std::this_thread::sleep_for(delay);
    server->send_signal(SIGKILL);
    const test_support::child_result_t killed = server->finish();
    EXPECT_TRUE(killed.signaled && killed.signal_number == SIGKILL) << killed.exit_code << "\n" << killed.err;
    load.stop();
    ledger.add(load);
    std::unique_ptr<e2e::server_process_t> restarted = served.start();
    ASSERT_NE(nullptr, restarted);
    ledger.check(served);
    e2e::stop_cleanly(std::move(restarted));
  }
  EXPECT_FALSE(ledger.acknowledged.empty());
}

// The server runs in a forked child of the test (see e2e/power_cut_round.hpp).
TEST(InsertKill, AcknowledgedHardInsertsSurviveAPowerCut) {
  std::mt19937 random(e2e::seed_of_run());
  e2e::served_table_t served;
  ledger_t ledger;
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    const uint64_t layer_seed = random();
    // The cut comes before a write or a sync of the table's file, counted from the server's start on.
    const uint64_t cut_at = random() % 800;
    SCOPED_TRACE(testing::Message() << "round " << round << ": cut before write or sync " << cut_at
                                    << " of the table's file, layer seed " << layer_seed);
    const uint32_t load_seed = random();
    std::unique_ptr<e2e::insert_load_t> load;
    const test_support::crash_round_outcome_t outcome = e2e::run_power_cut_round(served, layer_seed, cut_at, [&] {
      load = std::make_unique<e2e::insert_load_t>(served.driver_port(), served.key, served.table, connections,
                                                  load_seed, ledger.ids_below);
    });
    ASSERT_EQ("", outcome.problem());
    EXPECT_TRUE(outcome.cut_at_planned_call()) << outcome.writer.err;
    if (load != nullptr) {
      load->stop();
      ledger.add(*load);
    }
    std::unique_ptr<e2e::server_process_t> restarted = served.start();
    ASSERT_NE(nullptr, restarted);
    ledger.check(served);
    e2e::stop_cleanly(std::move(restarted));
  }
  EXPECT_FALSE(ledger.acknowledged.empty());
}

}  // namespace insert_kill_test
}  // namespace
