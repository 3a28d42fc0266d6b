// Two servers of the real executable sharing one table: joined on loopback, each logs the other's arrival; a table
// made on the first with a replica on each becomes ready, and documents written through either server are read
// through the other; the second, restarted without --join, is reconnected by the first and serves the table again.
// When the second is lost for good, an emergency repair on the first hands it the table alone.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace shared_table_test {

using e2e::driver_t;

std::string atom(const std::string &json) { return R"js({"t":1,"r":[)js" + json + "]}"; }

int driver_port(const e2e::server_dir_t &dir) { return 28015 + dir.offset(); }

// Stops the server with SIGINT; it ends cleanly, with no error line.
void stop_cleanly(e2e::server_process_t *server) {
  server->send_signal(SIGINT);
  const test_support::child_result_t result = server->finish();
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
  for (const std::string &line : e2e::split_lines(result.err)) {
    EXPECT_NE(0u, line.rfind("error: ", 0)) << result.err;
  }
}

const std::string test_db = R"js([14,["test"]])js";
const std::string shared = R"js([15,[[14,["test"]],"shared"]])js";
std::string inserted_one() {
  return atom(R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js");
}

TEST(SharedTable, ATableWithAReplicaOnEachServerServesDocumentsThroughBoth) {
  const e2e::server_dir_t a_dir({"-n", "alpha"}), b_dir({"-n", "beta"});
  auto a = a_dir.start();
  auto b = b_dir.start({a_dir.join_target()});
  EXPECT_TRUE(a_dir.wait_for_log("Connected to server \"beta\" "));
  EXPECT_TRUE(b_dir.wait_for_log("Connected to server \"alpha\" "));

  {
    driver_t on_a(driver_port(a_dir), "");
    driver_t on_b(driver_port(b_dir), "");
    on_a.run(R"js([57,["test"]])js");
    const std::string created = on_a.run("[60,[" + test_db + R"js(,"shared"],{"replicas":2}])js");
    EXPECT_NE(std::string::npos, created.find(R"js("tables_created":1)js")) << created;
    EXPECT_EQ(atom(R"js({"ready":1})js"), on_a.run("[177,[" + shared + "]]"));
    EXPECT_EQ(atom(R"js({"ready":1})js"), on_b.run("[177,[" + shared + "]]"));

    // Both servers host a replica of the one shard.
    const std::string status = on_a.run("[175,[" + shared + "]]");
    EXPECT_NE(std::string::npos, status.find(R"js("server":"alpha")js")) << status;
    EXPECT_NE(std::string::npos, status.find(R"js("server":"beta")js")) << status;

    EXPECT_EQ(inserted_one(), on_a.run("[56,[" + shared + R"js(,{"id":1,"from":"alpha"}]])js"));
    EXPECT_EQ(atom(R"js({"from":"alpha","id":1})js"), on_b.run("[16,[" + shared + ",1]]"));
    EXPECT_EQ(inserted_one(), on_b.run("[56,[" + shared + R"js(,{"id":2,"from":"beta"}]])js"));
    EXPECT_EQ(atom(R"js({"from":"beta","id":2})js"), on_a.run("[16,[" + shared + ",2]]"));
  }

  // Started again without --join, the second server is found by the first, which reconnects to it.
  stop_cleanly(b.get());
  EXPECT_TRUE(a_dir.wait_for_log("Disconnected from server \"beta\" "));
  b = b_dir.start();
  EXPECT_TRUE(a_dir.wait_for_log("Connected to server \"beta\" ", 2));
  {
    driver_t on_b(driver_port(b_dir), "");
    EXPECT_EQ(atom(R"js({"ready":1})js"), on_b.run("[177,[" + shared + "]]"));
    EXPECT_EQ(atom(R"js({"from":"alpha","id":1})js"), on_b.run("[16,[" + shared + ",1]]"));
  }

  stop_cleanly(b.get());
  stop_cleanly(a.get());
}

TEST(SharedTable, ATableThatLostOneOfItsTwoVotersIsRepairedOnTheSurvivor) {
  const e2e::server_dir_t a_dir({"-n", "alpha"}), b_dir({"-n", "beta"});
  auto a = a_dir.start();
  auto b = b_dir.start({a_dir.join_target()});
  EXPECT_TRUE(a_dir.wait_for_log("Connected to server \"beta\" "));
  const std::string repair = "[176,[" + shared + R"js(],{"emergency_repair":"unsafe_rollback"}])js";
  const std::string dry_repair = "[176,[" + shared + R"js(],{"emergency_repair":"unsafe_rollback","dry_run":true}])js";
  {
    driver_t on_a(driver_port(a_dir), "");
    on_a.run(R"js([57,["test"]])js");
    const std::string created = on_a.run("[60,[" + test_db + R"js(,"shared"],{"replicas":2}])js");
    EXPECT_NE(std::string::npos, created.find(R"js("tables_created":1)js")) << created;
    EXPECT_EQ(atom(R"js({"ready":1})js"), on_a.run("[177,[" + shared + "]]"));
    EXPECT_EQ(inserted_one(), on_a.run("[56,[" + shared + R"js(,{"id":1,"from":"alpha"}]])js"));
    // Both servers connected: there is nothing to repair.
    const std::string refused = on_a.run(repair);
    EXPECT_NE(std::string::npos, refused.find("This table doesn't need to be repaired.")) << refused;
  }

  stop_cleanly(b.get());
  EXPECT_TRUE(a_dir.wait_for_log("Disconnected from server \"beta\" "));
  {
    driver_t on_a(driver_port(a_dir), "");
    const std::string dry = on_a.run(dry_repair);
    EXPECT_NE(std::string::npos, dry.find(R"js("repaired":0)js")) << dry;
    const std::string repaired = on_a.run(repair);
    EXPECT_NE(std::string::npos, repaired.find(R"js("repaired":1)js")) << repaired;
    EXPECT_NE(std::string::npos, repaired.find(R"js("nonvoting_replicas":["beta"],"primary_replica":"alpha")js"))
        << repaired;
    // The first server alone votes now, and takes writes again; the lost one stays a replica, which keeps the
    // table from having all its replicas ready.
    EXPECT_EQ(atom(R"js({"ready":1})js"), on_a.run("[177,[" + shared + R"js(],{"wait_for":"ready_for_writes"}])js"));
    EXPECT_EQ(inserted_one(), on_a.run("[56,[" + shared + R"js(,{"id":2,"from":"alpha"}]])js"));
    EXPECT_EQ(atom(R"js({"from":"alpha","id":1})js"), on_a.run("[16,[" + shared + ",1]]"));
  }
  stop_cleanly(a.get());
}

}  // namespace shared_table_test
}  // namespace
