// Changefeeds across three servers, on a table of two shards with a replica of each on every server, written all
// along by versioned writers: a feed through each server goes on without a change lost or repeated while a server
// that is no primary is killed and started again; killing a primary's server ends the feeds on its shard with
// "Changefeed aborted (unavailable)." within the heartbeat time-out, and a feed opened on the new primary goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/feed_reader.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_cluster.hpp"
#include "e2e/versioned_rows.hpp"
#include "e2e/versioned_writers.hpp"

namespace {
namespace changefeed_cluster_test {

using e2e::millis_since;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr size_t writers = 4;
constexpr size_t keys_per_writer = 8;
// Time for a new primary to serve, and for a replica that comes back to be filled again, on a loaded machine.
constexpr seconds failover_bound{60};
constexpr seconds backfill_bound{60};
constexpr seconds feed_bound{60};
// The bound of the feeds' catching up with the last write, all together.
constexpr seconds catch_up_bound{40};
// The cluster's heartbeat time-out (its default).
constexpr seconds heartbeat_timeout{10};
const char *const aborted = "Changefeed aborted (unavailable).";

std::string table_feed(bool include_initial) {
  return "[152,[" + e2e::versioned_table + "]" + (include_initial ? R"js(,{"include_initial":true}])js" : "]");
}

// Stops the feed once the keys are at the versions and reports what it got wrong.
void expect_caught_up(e2e::feed_reader_t *feed, const std::vector<int64_t> &versions, steady_clock::time_point deadline,
                      const std::string &name) {
  EXPECT_TRUE(feed->finish_at(versions, deadline)) << name << ": " << feed->ending() << " " << feed->checker().faults();
  EXPECT_EQ("", feed->ending()) << name;
  EXPECT_EQ("", feed->checker().faults()) << name;
  EXPECT_EQ("", feed->check_beginnings()) << name;
  std::cout << name << ": " << feed->checker().taken() << " documents" << std::endl;
}

TEST(ChangefeedCluster, FeedsSurviveARestartedSecondaryAndEndWithAKilledPrimary) {
  const uint32_t seed = e2e::seed_of_run();
  e2e::server_cluster_t cluster({"alpha", "beta", "gamma"});
  std::optional<e2e::table_status_t> status;
  std::string answer;
  ASSERT_TRUE(e2e::create_table_on_every_server(&cluster, 2, backfill_bound, &status, &answer))
      << (status ? describe(*status) : answer);
  ASSERT_TRUE(cluster.wait_until(backfill_bound, [&] {
    std::unique_ptr<e2e::driver_t> driver = cluster.driver(0);
    status = e2e::read_table_status(driver.get(), &answer);
    return status && served_without(*status, "");
  })) << (status ? describe(*status) : answer);
  std::cout << describe(*status) << std::endl;

  // The secondary is a server that is no shard's primary; the primary to kill is the first shard's; the writes go
  // through the third.
  size_t secondary = cluster.size();
  for (size_t i = 0; i < cluster.size(); ++i) {
    if (!e2e::is_primary(*status, cluster.name(i)))
      secondary = i;
  }
  ASSERT_LT(secondary, cluster.size()) << describe(*status);
  const size_t primary = cluster.index_of(status->shards[0].primary_replicas[0]);
  ASSERT_LT(primary, cluster.size());
  size_t writer = 0;
  while (writer == secondary || writer == primary) ++writer;

  e2e::versioned_rows_t rows(writers * keys_per_writer);
  auto connect_to = [&](size_t i) { return [&cluster, i] { return cluster.driver(i); }; };
  auto writing = std::make_unique<e2e::versioned_writers_t>(&rows, writers, keys_per_writer, seed, 0, failover_bound,
                                                            connect_to(writer));
  ASSERT_TRUE(cluster.wait_until(feed_bound, [&] { return rows.acknowledged_total() >= 40; }));

  // A feed through each server, and one with initial values through the writers' server.
  std::vector<std::unique_ptr<e2e::feed_reader_t>> feeds;
  std::vector<std::string> names;
  for (size_t i = 0; i < cluster.size(); ++i) {
    feeds.push_back(std::make_unique<e2e::feed_reader_t>(cluster.driver(i), table_feed(false), false, false, &rows));
    names.push_back("feed through " + cluster.name(i));
  }
  feeds.push_back(std::make_unique<e2e::feed_reader_t>(cluster.driver(writer), table_feed(true), true, false, &rows));
  names.push_back("feed with initial values through " + cluster.name(writer));
  for (size_t i = 0; i < feeds.size(); ++i)
    ASSERT_TRUE(feeds[i]->wait_subscribed(feed_bound)) << names[i] << ": " << feeds[i]->ending();

  // The secondary's server goes down with no warning and comes back while the writes go on.
  int64_t before = rows.acknowledged_total();
  ASSERT_TRUE(cluster.wait_until(feed_bound, [&] { return rows.acknowledged_total() >= before + 40; }));
  cluster.kill(secondary);
  EXPECT_TRUE(feeds[secondary]->wait_ended(feed_bound));
  before = rows.acknowledged_total();
  EXPECT_TRUE(cluster.wait_until(failover_bound, [&] { return rows.acknowledged_total() >= before + 40; }))
      << "with " << cluster.name(secondary) << " down";
  cluster.restart(secondary);
  {
    std::unique_ptr<e2e::driver_t> back = cluster.driver(secondary);
    std::string why;
    ASSERT_TRUE(e2e::wait_for_all_replicas_ready(&cluster, back.get(), backfill_bound, &why)) << why;
  }
  feeds[secondary] =
      std::make_unique<e2e::feed_reader_t>(cluster.driver(secondary), table_feed(true), true, false, &rows);
  names[secondary] = "feed with initial values through " + cluster.name(secondary) + ", restarted";
  ASSERT_TRUE(feeds[secondary]->wait_subscribed(feed_bound)) << feeds[secondary]->ending();
  before = rows.acknowledged_total();
  ASSERT_TRUE(cluster.wait_until(feed_bound, [&] { return rows.acknowledged_total() >= before + 40; }));
  ASSERT_EQ("", writing->stop());
  // Every key once more, after every feed has subscribed.
  std::unique_ptr<e2e::driver_t> driver = cluster.driver(writer);
  ASSERT_TRUE(rows.write_every_key(driver.get(), failover_bound, &answer)) << answer;
  const std::vector<int64_t> versions = rows.acknowledged();
  const steady_clock::time_point deadline = steady_clock::now() + catch_up_bound;
  for (size_t i = 0; i < feeds.size(); ++i) expect_caught_up(feeds[i].get(), versions, deadline, names[i]);
  const std::optional<std::map<int64_t, int64_t>> table = e2e::read_versioned_rows(driver.get(), &answer);
  ASSERT_TRUE(table) << answer;
  EXPECT_EQ(e2e::rows_of_versions(versions), *table);
  EXPECT_EQ(*table, feeds[secondary]->checker().rows());
  EXPECT_EQ(*table, feeds.back()->checker().rows());
  feeds.clear();
  names.clear();

  // Feeds through the two other servers, then the first shard's primary is killed while the writes go on.
  writing = std::make_unique<e2e::versioned_writers_t>(&rows, writers, keys_per_writer, seed + 1000, 0, failover_bound,
                                                       connect_to(writer));
  const size_t others[] = {writer, secondary};
  for (size_t i : others) {
    feeds.push_back(std::make_unique<e2e::feed_reader_t>(cluster.driver(i), table_feed(false), false, false, &rows));
    names.push_back("feed through " + cluster.name(i) + " before the kill");
    ASSERT_TRUE(feeds.back()->wait_subscribed(feed_bound)) << feeds.back()->ending();
  }
  before = rows.acknowledged_total();
  ASSERT_TRUE(cluster.wait_until(feed_bound, [&] { return rows.acknowledged_total() >= before + 20; }));
  const steady_clock::time_point killed_at = steady_clock::now();
  cluster.kill(primary);
  for (size_t i = 0; i < feeds.size(); ++i) {
    EXPECT_TRUE(feeds[i]->wait_ended(heartbeat_timeout)) << names[i];
    std::cout << names[i] << " ended after " << millis_since(killed_at) << " ms: " << feeds[i]->ending() << std::endl;
    EXPECT_NE(std::string::npos, feeds[i]->ending().find(aborted)) << names[i] << ": " << feeds[i]->ending();
    EXPECT_EQ("", feeds[i]->checker().faults()) << names[i];
  }

  // A feed on the new primary goes on with the writes.
  ASSERT_TRUE(cluster.wait_until(failover_bound, [&] {
    status = e2e::read_table_status(driver.get(), &answer);
    return status && served_without(*status, cluster.name(primary));
  })) << (status ? describe(*status) : answer);
  const size_t new_primary = cluster.index_of(status->shards[0].primary_replicas[0]);
  ASSERT_LT(new_primary, cluster.size());
  std::cout << "new primaries after " << millis_since(killed_at) << " ms: " << describe(*status) << std::endl;
  e2e::feed_reader_t reopened(cluster.driver(new_primary), table_feed(false), false, false, &rows);
  ASSERT_TRUE(reopened.wait_subscribed(feed_bound)) << reopened.ending();
  before = rows.acknowledged_total();
  ASSERT_TRUE(cluster.wait_until(failover_bound, [&] { return rows.acknowledged_total() >= before + 40; }));
  ASSERT_EQ("", writing->stop());
  ASSERT_TRUE(rows.write_every_key(driver.get(), failover_bound, &answer)) << answer;
  expect_caught_up(&reopened, rows.acknowledged(), steady_clock::now() + catch_up_bound,
                   "feed reopened on " + cluster.name(new_primary));
}

}  // namespace changefeed_cluster_test
}  // namespace
