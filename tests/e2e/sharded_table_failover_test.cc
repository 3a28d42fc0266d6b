// A table of two shards with three replicas each on three real servers, written all along by a checker that records
// every acknowledged write: a replica's server stopped does not stop the writes, and once back that replica is
// filled to the same rows; then the server of a shard's primary is killed, a new primary serves, and every
// acknowledged write is read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/background_writer.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace sharded_table_failover_test {

using e2e::millis_since;
using std::chrono::steady_clock;

// Time for the table's leader to notice a lost primary, hand out new contracts (after an election when the leader
// itself was lost) and for the new primary to serve, on a loaded machine.
constexpr std::chrono::seconds failover_bound{60};
// Time for a replica that comes back to be filled again.
constexpr std::chrono::seconds backfill_bound{60};

TEST(ShardedTableFailover, AcknowledgedWritesSurviveAStoppedReplicaAndAKilledPrimary) {
  const uint32_t seed = e2e::seed_of_run();
  e2e::server_cluster_t cluster({"alpha", "beta", "gamma"});
  std::string answer;
  std::optional<e2e::table_status_t> status;
  auto status_from = [&](e2e::driver_t *driver) {
    status = e2e::read_table_status(driver, &answer);
    return status.has_value();
  };
  {
    std::unique_ptr<e2e::driver_t> first = cluster.driver(0);
    ASSERT_TRUE(e2e::create_replicated_table(first.get(), 2, 3));
    ASSERT_TRUE(cluster.wait_until(backfill_bound, [&] {
      return status_from(first.get()) && status->all_replicas_ready && status->shards.size() == 2 &&
             replicated_on(*status, 3) && served_without(*status, "");
    })) << (status ? describe(*status) : answer);
  }
  std::cout << describe(*status) << std::endl;

  // The replica to stop is on a server that is no shard's primary when there is one; the writes go through another.
  size_t replica = cluster.size() - 1;
  for (size_t i = 0; i < cluster.size(); ++i) {
    if (!e2e::is_primary(*status, cluster.name(i)))
      replica = i;
  }
  const size_t writer = (replica + 1) % cluster.size();
  std::unique_ptr<e2e::driver_t> driver = cluster.driver(writer);
  e2e::write_checker_t checker(seed);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(checker.write_next(driver.get(), &answer)) << answer;

  // Writes go on while the replica is down, while it comes back and while it is filled again: every one of them is
  // acknowledged.
  auto writing = std::make_unique<e2e::background_writer_t>(&checker, cluster.driver(writer));
  cluster.stop(replica);
  int64_t before = writing->acknowledged();
  EXPECT_TRUE(cluster.wait_until(failover_bound, [&] { return writing->acknowledged() >= before + 40; }))
      << "with " << cluster.name(replica) << " down";
  cluster.restart(replica);
  std::unique_ptr<e2e::driver_t> back = cluster.driver(replica);
  std::string why;
  ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, back.get(), backfill_bound, &why)) << why;
  e2e::background_writer_t::outcome_t outcome = writing->stop();
  EXPECT_EQ(0, outcome.failed) << outcome.first_failure;
  EXPECT_EQ("", outcome.error);

  std::optional<e2e::documents_t> expected = e2e::read_documents(driver.get(), "majority", &answer);
  ASSERT_TRUE(expected) << answer;
  EXPECT_EQ("", checker.check(*expected));
  // Ready, the replica serves outdated reads from its own stores, which come to hold the same rows.
  EXPECT_TRUE(e2e::wait_for_outdated_documents(&cluster, back.get(), *expected, backfill_bound, &why)) << why;
  back.reset();

  // The primary of the first shard goes down with no warning while writes go on through another server.
  ASSERT_TRUE(status_from(driver.get()) && status->shards.size() == 2 && status->shards[0].primary_replicas.size() == 1)
      << answer;
  const size_t primary = cluster.index_of(status->shards[0].primary_replicas[0]);
  ASSERT_LT(primary, cluster.size());
  const size_t survivor = (primary + 1) % cluster.size();
  driver = cluster.driver(survivor);
  writing = std::make_unique<e2e::background_writer_t>(&checker, cluster.driver(survivor));
  const steady_clock::time_point killed_at = steady_clock::now();
  cluster.kill(primary);
  ASSERT_TRUE(cluster.wait_until(
      failover_bound, [&] { return status_from(driver.get()) && served_without(*status, cluster.name(primary)); }))
      << "no new primary after " << cluster.name(primary) << " was killed: " << (status ? describe(*status) : answer);
  std::cout << "new primaries after " << millis_since(killed_at) << " ms: " << describe(*status) << std::endl;
  before = writing->acknowledged();
  EXPECT_TRUE(cluster.wait_until(failover_bound, [&] { return writing->acknowledged() >= before + 20; }))
      << "writes fail after the primary was replaced";
  std::cout << "20 more writes acknowledged after " << millis_since(killed_at) << " ms" << std::endl;
  outcome = writing->stop();
  EXPECT_EQ("", outcome.error);
  std::cout << outcome.acknowledged << " writes acknowledged and " << outcome.failed
            << " refused around the kill; the first refusal: " << outcome.first_failure << std::endl;

  const std::optional<e2e::documents_t> read_back = e2e::read_documents(driver.get(), "majority", &answer);
  ASSERT_TRUE(read_back) << answer;
  EXPECT_EQ("", checker.check(*read_back));

  // The killed primary, back, drops whatever it held past the others and comes to the same rows.
  cluster.restart(primary);
  back = cluster.driver(primary);
  ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, back.get(), backfill_bound, &why)) << why;
  EXPECT_TRUE(e2e::wait_for_outdated_documents(&cluster, back.get(), *read_back, backfill_bound, &why)) << why;
}

}  // namespace sharded_table_failover_test
}  // namespace
