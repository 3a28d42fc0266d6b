// A table on a single server takes writes again soon after the server restarts: its Raft group, with the server as
// its only member, holds a new election once the member's election watchdog fires, and only then does the table
// accept writes. The measured times are printed; the test bounds them generously, and from below only by the
// watchdog's shortest period counted from the start of the process, which no load can shorten.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "e2e/driver.hpp"
#include "e2e/insert_load.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace restart_election_test {

using clock_type = std::chrono::steady_clock;

constexpr std::chrono::milliseconds shortest_watchdog_period(1000);
constexpr std::chrono::seconds accepted_within(30);

std::string insert_of(int64_t id) {
  return "[56,[" + e2e::served_table_t::table + "," + e2e::load_document(id) + R"js(],{"durability":"hard"}])js";
}

const std::string inserted_one =
    R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0}]})js";

// What a write gets while the table has no primary replica.
const std::string refused_without_primary =
    R"js({"t":18,"e":4100000,"r":["Cannot perform write: primary replica for shard [\"\", +inf) not available"],)js"
    R"js("b":[]})js";

long long ms(clock_type::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

TEST(RestartElection, WritesAreAcceptedSoonAfterARestartAndNotBeforeTheElection) {
  e2e::served_table_t served;
  const std::string log_file = served.dir() + "/log_file";
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(testing::Message() << "restart " << restart);
    const size_t log_before = e2e::read_file(log_file).size();
    const clock_type::time_point spawned = clock_type::now();
    auto server = std::make_unique<e2e::server_process_t>(served.serve_args());
    ASSERT_TRUE(server->wait_for_line("Server ready, ").has_value()) << server->finish().err;
    const clock_type::time_point ready = clock_type::now();

    // One write, retried until the table accepts it.
    e2e::driver_t driver(served.driver_port(), served.key);
    std::string answer;
    int refusals = 0;
    while ((answer = driver.run(insert_of(restart))) != inserted_one && clock_type::now() - ready < accepted_within) {
      ++refusals;
      // Refused as a table without a primary refuses a write, and nothing else.
      if (answer != refused_without_primary) {
        ADD_FAILURE() << "a write before the election answered " << answer;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const clock_type::time_point accepted = clock_type::now();
    ASSERT_EQ(inserted_one, answer) << "no write accepted within " << accepted_within.count() << " s of the ready line";
    std::cout << "a write was accepted " << ms(accepted - ready) << " ms after the ready line, "
              << ms(accepted - spawned) << " ms after the start, after " << refusals << " refusals" << std::endl;
    EXPECT_GE(accepted - spawned, shortest_watchdog_period);

    // The table's only member held an election after the restart.
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    bool elected = false;
    while (!elected && clock_type::now() < deadline) {
      elected =
          e2e::read_file(log_file).find(": Starting a new Raft election for term ", log_before) != std::string::npos;
      if (!elected)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(elected) << e2e::read_file(log_file).substr(log_before);
    e2e::stop_cleanly(std::move(server));
  }
}

}  // namespace restart_election_test
}  // namespace
