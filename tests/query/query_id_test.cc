// Tests of outstanding-query ids: the order in which ids are handed out and released and the oldest id still held.
#include "query/query_id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace query_id_test {

uint64_t oldest(outstanding_query_ids_t *ids) { return ids->get_oldest_outstanding_query_id()->get(); }

TEST(QueryIdTest, IdsGrowByOneAndTheOldestFollowsTheReleases) {
  struct case_t {
    const char *name;
    // Ids 0 to 3 are taken; they are released in this order.
    std::vector<int> releases;
    // The oldest id after each release.
    std::vector<uint64_t> oldest;
    // Whether each release told the oldest id's subscribers.
    std::vector<bool> told;
  };
  const std::vector<case_t> cases = {
      {"in order", {0, 1, 2, 3}, {1, 2, 3, 4}, {true, true, true, true}},
      {"newest first", {3, 2, 1, 0}, {0, 0, 0, 4}, {false, false, false, true}},
      {"a gap is skipped", {1, 0, 3, 2}, {0, 2, 2, 4}, {false, true, false, true}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    outstanding_query_ids_t ids;
    EXPECT_EQ(0u, oldest(&ids));
    std::map<int, std::optional<query_id_t>> held;
    for (int i = 0; i < 4; ++i) {
      held[i].emplace(&ids);
      EXPECT_EQ(static_cast<uint64_t>(i), held[i]->value());
    }
    EXPECT_EQ(0u, oldest(&ids));

    std::unique_ptr<watchable_t<uint64_t>> watched = ids.get_oldest_outstanding_query_id();
    int notifications = 0;
    watchable_subscription_t sub([&] { ++notifications; }, watched.get(), initial_call_t::NO);
    for (size_t r = 0; r < c.releases.size(); ++r) {
      const int before = notifications;
      held[c.releases[r]].reset();
      EXPECT_EQ(c.oldest[r], oldest(&ids)) << "after releasing " << c.releases[r];
      EXPECT_EQ(c.told[r], notifications > before) << "after releasing " << c.releases[r];
    }

    // Later ids go on from the next one, and with nothing held the oldest is that next one.
    query_id_t next(&ids);
    EXPECT_EQ(4u, next.value());
    EXPECT_EQ(4u, oldest(&ids));
  }
}

TEST(QueryIdTest, AMovedIdKeepsItsPlace) {
  outstanding_query_ids_t ids;
  auto first = std::make_unique<query_id_t>(&ids);
  query_id_t second(&ids);
  auto moved = std::make_unique<query_id_t>(std::move(*first));
  EXPECT_EQ(0u, moved->value());
  first.reset();  // the moved-from id releases nothing
  EXPECT_EQ(0u, oldest(&ids));
  moved.reset();
  EXPECT_EQ(1u, oldest(&ids));
  EXPECT_EQ(1u, second.value());

  EXPECT_TRUE(test_support::stops_with(
      [] {
        outstanding_query_ids_t other;
        query_id_t taken(&other);
        query_id_t empty(std::move(taken));
        (void)taken.value();
      },
      "Guarantee failed: [in_a_list()]"));
}

}  // namespace query_id_test
}  // namespace
