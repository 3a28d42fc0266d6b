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

#include "clustering/administration/main/command_line.hpp"
#include "crypto/initialization.hpp"
#include "e2e/client_socket.hpp"
#include "e2e/insert_load.hpp"
#include "e2e/seed.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "extproc/extproc_spawner.hpp"
#include "global_startup.hpp"
#include "support/crash_round.hpp"
#include "support/power_cut.hpp"

namespace {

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

// Whether the path below the layer's root is a table's data file: "data/" and the table's UUID.
bool is_table_file(const std::string &path) {
  const std::string dir = "data/";
  return path.size() == dir.size() + 36 && path.compare(0, dir.size(), dir) == 0 && path[dir.size() + 8] == '-';
}

// The server run as the executable runs it, in this (forked) process: the process-wide start-up, then "serve".
void serve_here(const std::vector<std::string> &serve_args) {
  global_startup_t startup;
  crypto::initialise_openssl crypto_initialization;
  // The server's worker pool needs a spawner; these writes start no worker, and with no update check neither does
  // the server (this executable is no worker).
  extproc_spawner_t spawner;
  std::vector<std::string> args = {"quillmoor"};
  args.insert(args.end(), serve_args.begin(), serve_args.end());
  args.push_back("--no-update-check");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  main_serve(static_cast<int>(args.size()), argv.data());
}

}  // namespace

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

// The executable cannot carry the fault layer, which replaces the file calls inside a process: the server runs in a
// forked child of the test instead, through the same entry, on the same directory, and the real executable
// restarts it after the cut.
TEST(InsertKill, AcknowledgedHardInsertsSurviveAPowerCut) {
  std::mt19937 random(e2e::seed_of_run());
  e2e::served_table_t served;
  ledger_t ledger;
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    test_support::power_cut_plan_t plan;
    plan.seed = random();
    // The cut comes before a write or a sync of the table's file, counted from the server's start on.
    const uint64_t cut_at = random() % 800;
    plan.cut_before = [cut_at, calls = uint64_t(0)](const test_support::file_call_info_t &call) mutable {
      const bool write_or_sync = call.call == test_support::file_call_t::pwrite ||
                                 call.call == test_support::file_call_t::fdatasync ||
                                 call.call == test_support::file_call_t::fsync;
      return write_or_sync && is_table_file(call.path) && calls++ == cut_at;
    };
    // Some writes of the table's file complete late, after syncs that other threads made meanwhile, as a disk's
    // queue may run them.
    plan.hold_back = [draws =
                          std::make_shared<std::mt19937_64>(plan.seed)](const test_support::file_call_info_t &call) {
      return is_table_file(call.path) && (*draws)() % 8 == 0;
    };
    SCOPED_TRACE(testing::Message() << "round " << round << ": cut before write or sync " << cut_at
                                    << " of the table's file, layer seed " << plan.seed);
    const uint32_t load_seed = random();
    std::unique_ptr<e2e::insert_load_t> load;
    std::thread starter;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const test_support::reporter_t &) { serve_here(served.serve_args()); };
    crash_round.reports_on_standard_output = true;
    crash_round.take = [&](const std::string &line) {
      if (line.rfind("Server ready, ", 0) != 0)
        return;
      starter = std::thread([&] {
        try {
          served.wait_for_table();
        } catch (const e2e::client_error_t &) {
          // The cut came before the table was ready.
          return;
        }
        load = std::make_unique<e2e::insert_load_t>(served.driver_port(), served.key, served.table, connections,
                                                    load_seed, ledger.ids_below);
      });
    };
    const test_support::crash_round_outcome_t outcome =
        test_support::run_crash_round(crash_round, test_support::writer_end_t::power_cut(served.root(), plan));
    if (starter.joinable())
      starter.join();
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
