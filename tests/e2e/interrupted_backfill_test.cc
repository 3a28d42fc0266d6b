// A replica of a sharded table on three real servers, killed while it is away from writes, is started and killed
// again while the others fill it with what it missed; left to finish at last, it holds the same rows as they do.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace interrupted_backfill_test {

// Time for a replica that comes back to be filled with a few megabytes, on a loaded machine.
constexpr std::chrono::seconds backfill_bound{90};

bool is_backfilling(const e2e::table_status_t &status, const std::string &server) {
  return std::any_of(status.shards.begin(), status.shards.end(), [&](const e2e::shard_status_t &shard) {
    return std::any_of(shard.replicas.begin(), shard.replicas.end(), [&](const e2e::replica_status_t &replica) {
      return replica.server == server && replica.state == "backfilling";
    });
  });
}

TEST(InterruptedBackfill, AReplicaKilledWhileItIsFilledEndsWithTheSameRows) {
  const uint32_t seed = e2e::seed_of_run();
  e2e::server_cluster_t cluster({"alpha", "beta", "gamma"});
  std::string answer;
  std::optional<e2e::table_status_t> status;
  ASSERT_TRUE(e2e::create_table_on_every_server(&cluster, 2, backfill_bound, &status, &answer)) << answer;
  size_t replica = cluster.size() - 1;
  for (size_t i = 0; i < cluster.size(); ++i) {
    if (!e2e::is_primary(*status, cluster.name(i)))
      replica = i;
  }
  std::unique_ptr<e2e::driver_t> driver = cluster.driver((replica + 1) % cluster.size());
  auto status_from_driver = [&] {
    status = e2e::read_table_status(driver.get(), &answer);
    return status.has_value();
  };

  // Documents of about a kilobyte: the replica misses a few megabytes.
  e2e::write_checker_t checker(seed, 1000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(checker.write_next(driver.get(), &answer, 200)) << answer;
  cluster.kill(replica);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(checker.write_next(driver.get(), &answer, 200)) << answer;

  int interrupted = 0;
  for (int round = 0; round < 3; ++round) {
    cluster.restart(replica);
    bool backfilling = false;
    EXPECT_TRUE(cluster.wait_until(backfill_bound, [&] {
      backfilling = status_from_driver() && is_backfilling(*status, cluster.name(replica));
      return backfilling || (status && status->all_replicas_ready);
    })) << (status ? describe(*status) : answer);
    interrupted += backfilling ? 1 : 0;
    cluster.kill(replica);
  }
  std::cout << interrupted << " of 3 kills came while the replica was being filled" << std::endl;

  const std::optional<e2e::documents_t> expected = e2e::read_documents(driver.get(), "majority", &answer);
  ASSERT_TRUE(expected) << answer.substr(0, 1000);
  EXPECT_EQ("", checker.check(*expected));

  cluster.restart(replica);
  std::unique_ptr<e2e::driver_t> back = cluster.driver(replica);
  std::string why;
  ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, back.get(), backfill_bound, &why)) << why;
  EXPECT_TRUE(e2e::wait_for_outdated_documents(&cluster, back.get(), *expected, backfill_bound, &why)) << why;
}

}  // namespace interrupted_backfill_test
}  // namespace
