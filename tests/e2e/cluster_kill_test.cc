// A sharded table replicated on three real servers that share a cluster secret, all killed in quick succession
// while writes go on through each of them: started again, the servers prove the secret to each other, elect a
// leader, serve the table, and read back every acknowledged write.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/background_writer.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace cluster_kill_test {

// Time for three restarted servers to find each other, elect the table's leader and serve it, on a loaded machine.
constexpr std::chrono::seconds recovery_bound{90};

TEST(ClusterKill, EveryAcknowledgedWriteSurvivesTheKillOfAllServers) {
  const uint32_t seed = e2e::seed_of_run();
  e2e::server_cluster_t cluster({"alpha", "beta", "gamma"}, true);
  std::string answer;
  std::optional<e2e::table_status_t> status;
  ASSERT_TRUE(e2e::create_table_on_every_server(&cluster, 2, recovery_bound, &status, &answer)) << answer;

  // Writes through every server at once, so that each primary has writes in flight at the kill.
  e2e::write_checker_t checker(seed);
  std::vector<std::unique_ptr<e2e::background_writer_t>> writers;
  for (size_t i = 0; i < cluster.size(); ++i)
    writers.push_back(std::make_unique<e2e::background_writer_t>(&checker, cluster.driver(i)));
  EXPECT_TRUE(cluster.wait_until(recovery_bound, [&] {
    for (const auto &writer : writers) {
      if (writer->acknowledged() < 30)
        return false;
    }
    return true;
  }));
  for (size_t i = 0; i < cluster.size(); ++i) cluster.kill(i);
  int64_t acknowledged = 0;
  for (const auto &writer : writers) acknowledged += writer->stop().acknowledged;
  std::cout << acknowledged << " writes acknowledged before the kill" << std::endl;

  const auto restarted_at = std::chrono::steady_clock::now();
  for (size_t i = 0; i < cluster.size(); ++i) cluster.restart(i);
  std::unique_ptr<e2e::driver_t> driver = cluster.driver(0);
  std::string why;
  ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, driver.get(), recovery_bound, &why)) << why;
  std::cout << "table ready " << e2e::millis_since(restarted_at) << " ms after the restart" << std::endl;
  const std::optional<e2e::documents_t> read_back = e2e::read_documents(driver.get(), "majority", &answer);
  ASSERT_TRUE(read_back) << answer;
  EXPECT_EQ("", checker.check(*read_back));
}

}  // namespace cluster_kill_test
}  // namespace
