// A table replicated on three real servers whose Raft leader is killed: the two left elect a new leader within the
// election time-outs, take writes again, and the killed server, started again, catches up with every row, which it
// still reads once the other two are gone.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace raft_failover_test {

using e2e::millis_since;
using std::chrono::steady_clock;

// A follower starts an election within 2 s of losing its leader, and an attempt lasts at most 2 s, then 3 s, 4.5 s,
// ...; the bound leaves room for a few split votes on a loaded machine.
constexpr std::chrono::seconds election_bound{30};
// Time for the new leader to hand out new contracts and for their primary to serve.
constexpr std::chrono::seconds serving_bound{60};

TEST(RaftFailover, AKilledLeaderIsReplacedAndCatchesUpOnceBack) {
  const uint32_t seed = e2e::seed_of_run();
  e2e::server_cluster_t cluster({"alpha", "beta", "gamma"});
  std::unique_ptr<e2e::driver_t> first = cluster.driver(0);
  ASSERT_TRUE(e2e::create_replicated_table(first.get(), 1, 3));

  e2e::write_checker_t checker(seed);
  std::string answer;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(checker.write_next(first.get(), &answer)) << answer;

  std::optional<e2e::table_status_t> status;
  ASSERT_TRUE(cluster.wait_until(e2e::default_wait, [&] {
    status = e2e::read_table_status(first.get(), &answer);
    return status && status->raft_leader && status->all_replicas_ready && replicated_on(*status, 3);
  })) << answer;
  const size_t leader = cluster.index_of(*status->raft_leader);
  ASSERT_LT(leader, cluster.size()) << describe(*status);
  const size_t survivor = (leader + 1) % cluster.size();
  std::unique_ptr<e2e::driver_t> driver = cluster.driver(survivor);

  const steady_clock::time_point killed_at = steady_clock::now();
  cluster.kill(leader);
  ASSERT_TRUE(cluster.wait_until(election_bound,
                                 [&] {
                                   status = e2e::read_table_status(driver.get(), &answer);
                                   return status && status->raft_leader && *status->raft_leader != cluster.name(leader);
                                 }))
      << "no new leader after " << cluster.name(leader) << " was killed: " << answer;
  std::cout << "new leader " << *status->raft_leader << " after " << millis_since(killed_at) << " ms" << std::endl;

  ASSERT_TRUE(cluster.wait_until(serving_bound, [&] { return checker.write_next(driver.get(), &answer); }))
      << "writes fail after the leader was replaced: " << answer;
  std::cout << "writes acknowledged again after " << millis_since(killed_at) << " ms" << std::endl;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(checker.write_next(driver.get(), &answer)) << answer;

  const std::optional<e2e::documents_t> expected = e2e::read_documents(driver.get(), "majority", &answer);
  ASSERT_TRUE(expected) << answer;
  EXPECT_EQ("", checker.check(*expected));

  // Once its replica is ready, the restarted server serves outdated reads from its own store.
  cluster.restart(leader);
  std::unique_ptr<e2e::driver_t> back = cluster.driver(leader);
  std::string why;
  ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, back.get(), serving_bound, &why)) << why;
  EXPECT_TRUE(e2e::wait_for_outdated_documents(&cluster, back.get(), *expected, serving_bound, &why)) << why;

  // Left alone, it still reads every row from its own store.
  driver.reset();
  for (size_t i = 0; i < cluster.size(); ++i) {
    if (i != leader)
      cluster.stop(i);
  }
  EXPECT_TRUE(e2e::wait_for_outdated_documents(&cluster, back.get(), *expected, serving_bound, &why)) << why;
}

}  // namespace raft_failover_test
}  // namespace
