// The backfill timestamp tracker: which keys each streamed write reaches while a region is backfilled, how the
// stretches of backfilled keys merge as the writes catch up with them, and the backfilled stretches it refuses
// because a backfill in order never sends them.

#include "replication/remote_replicator_client_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace remote_replicator_client_tracker_test {

key_range_t::right_bound_t at(const char *key) { return key_range_t::right_bound_t(store_key_t(key)); }
const key_range_t::right_bound_t the_end;

// The keys from the region's start to the bound, across the whole hash range.
region_t up_to(const key_range_t::right_bound_t &bound) {
  key_range_t keys = key_range_t::universe();
  keys.right = bound;
  return region_t(keys);
}

state_timestamp_t ts(uint64_t n) { return state_timestamp_t{n}; }

// Streams the writes from..to, each clipped as the mode says; the clipped region of each in order.
std::vector<region_t> stream(backfill_timestamp_tracker_t *t, uint64_t from, uint64_t to, bool backfilling) {
  std::vector<region_t> out;
  for (uint64_t n = from; n <= to; ++n) {
    const region_t clipped = backfilling ? t->clip_next_write_backfilling(ts(n)) : t->clip_next_write_paused(ts(n));
    t->record_write(clipped, ts(n));
    out.push_back(clipped);
  }
  return out;
}

TEST(BackfillTimestampTrackerTest, WritesReachTheKeysThatLackThemAndTheStretchesMergeAsTheyCatchUp) {
  struct case_t {
    const char *name;
    std::vector<std::pair<key_range_t::right_bound_t, uint64_t>> stretches;
    uint64_t prev;
    uint64_t last_write;
    region_t each_write_reaches;  // every write of the run
    uint64_t replica_at;          // the homogeneous tracker's timestamp after the run
  };
  const case_t cases[] = {
      {"a stretch to b at 100 and the rest at 120", {{at("b"), 100}, {the_end, 120}}, 100, 120, up_to(at("b")), 120},
      {"one stretch at 130: nothing to apply", {{the_end, 130}}, 100, 130, region_t(), 130},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    backfill_timestamp_tracker_t t(region_t::universe(), ts(c.prev));
    for (const auto &s : c.stretches) ASSERT_TRUE(t.record_backfill(s.first, ts(s.second)));
    EXPECT_EQ(the_end, t.get_backfill_threshold());
    EXPECT_TRUE(t.can_clip_next_write_backfilling());
    EXPECT_EQ(c.stretches.size() == 1, t.is_homogeneous());
    const std::vector<region_t> reached = stream(&t, c.prev + 1, c.last_write, true);
    for (const region_t &r : reached) EXPECT_EQ(c.each_write_reaches, r);
    EXPECT_TRUE(t.is_homogeneous());
    EXPECT_EQ(c.replica_at, t.get_prev_timestamp().num);
    EXPECT_EQ(c.replica_at, t.get_current_timestamp().num);
    // From here on a write reaches the whole region.
    EXPECT_EQ(region_t::universe(), t.clip_next_write_paused(ts(c.last_write + 1)));
  }
}

TEST(BackfillTimestampTrackerTest, BeforeAnyStretchAWriteReachesNothingAndTheThresholdIsTheRegionsStart) {
  const region_t from_c(key_range_t(key_range_t::closed, store_key_t("c"), key_range_t::none, store_key_t()));
  backfill_timestamp_tracker_t t(from_c, ts(7));
  EXPECT_EQ(at("c"), t.get_backfill_threshold());
  EXPECT_EQ(7u, t.get_current_timestamp().num);
  EXPECT_FALSE(t.can_clip_next_write_backfilling());
  EXPECT_TRUE(region_is_empty(stream(&t, 8, 8, false)[0]));
  EXPECT_EQ(8u, t.get_prev_timestamp().num);

  // A first stretch that does not reach the end leaves the next write waiting while a pass runs; a second one
  // fixes the first one's bound.
  ASSERT_TRUE(t.record_backfill(at("d"), ts(8)));
  EXPECT_FALSE(t.can_clip_next_write_backfilling());
  ASSERT_TRUE(t.record_backfill(at("e"), ts(9)));
  EXPECT_TRUE(t.can_clip_next_write_backfilling());
  key_range_t c_to_d = from_c.inner;
  c_to_d.right = at("d");
  EXPECT_EQ(region_t(c_to_d), stream(&t, 9, 9, true)[0]);
  // The write of 9 brought the first stretch level with the second: one stretch to e at 9.
  EXPECT_EQ(at("e"), t.get_backfill_threshold());
  key_range_t c_to_e = from_c.inner;
  c_to_e.right = at("e");
  EXPECT_EQ(region_t(c_to_e), t.clip_next_write_paused(ts(10)));
}

TEST(BackfillTimestampTrackerTest, AStretchOutOfOrderIsRefusedAndChangesNothing) {
  struct case_t {
    const char *name;
    key_range_t::right_bound_t bound;
    uint64_t timestamp;
  };
  // After a stretch to m at 50, with the writes dealt with up to 50.
  const case_t cases[] = {
      {"a bound that does not move on", at("m"), 60},
      {"a bound before the last one", at("c"), 60},
      {"a stretch older than the last one", at("p"), 49},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    backfill_timestamp_tracker_t t(region_t::universe(), ts(40));
    ASSERT_TRUE(t.record_backfill(at("m"), ts(50)));
    stream(&t, 41, 50, false);
    EXPECT_FALSE(t.record_backfill(c.bound, ts(c.timestamp)));
    EXPECT_EQ(at("m"), t.get_backfill_threshold());
    EXPECT_EQ(50u, t.get_current_timestamp().num);
  }
  // Older than the writes already dealt with, before any stretch.
  backfill_timestamp_tracker_t fresh(region_t::universe(), ts(40));
  EXPECT_FALSE(fresh.record_backfill(at("m"), ts(39)));
  // Beyond the region's end.
  const region_t to_m(key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t("m")));
  backfill_timestamp_tracker_t bounded(to_m, ts(40));
  EXPECT_FALSE(bounded.record_backfill(at("p"), ts(40)));
  EXPECT_TRUE(bounded.record_backfill(at("m"), ts(40)));
  EXPECT_TRUE(bounded.is_homogeneous());
}

}  // namespace remote_replicator_client_tracker_test
}  // namespace
