// CPU sharding: the regions of the eight CPU shards, the shard of a region and of a hash, and the broken invariants
// of a shard number or a region that is not one CPU shard's.

#include "contract/cpu_sharding.hpp"

#include <gtest/gtest.h>

#include "support/expect_stop.hpp"

namespace {
namespace cpu_sharding_test {

TEST(CpuShardingTest, EightShardsTileTheHashSpace) {
  uint64_t expected_beg = 0;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
    const region_t r = get_cpu_shard_region(n);
    EXPECT_EQ(r.beg, expected_beg) << n;
    EXPECT_EQ(r.end - r.beg, CPU_SHARD_WIDTH) << n;
    EXPECT_EQ(r.inner, key_range_t::universe()) << n;
    EXPECT_EQ(get_cpu_shard_number(r), n);
    EXPECT_EQ(cpu_shard_of_hash(r.beg), n);
    EXPECT_EQ(cpu_shard_of_hash(r.end - 1), n);
    // The key range does not matter.
    const region_t keyed(r.beg, r.end,
                         key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("b")));
    EXPECT_EQ(get_cpu_shard_number(keyed), n);
    expected_beg = r.end;
  }
  EXPECT_EQ(expected_beg, HASH_REGION_HASH_SIZE);
  EXPECT_EQ(get_cpu_shard_region(7).end, uint64_t(1) << 63);
}

TEST(CpuShardingTest, BrokenInvariantsStop) {
  EXPECT_TRUE(test_support::stops_with([] { get_cpu_shard_region(-1); }, "[subregion_number >= 0]"));
  EXPECT_TRUE(test_support::stops_with([] { get_cpu_shard_region(8); }, "[subregion_number < 8]"));
  EXPECT_TRUE(
      test_support::stops_with([] { get_cpu_shard_number(region_t(5, CPU_SHARD_WIDTH, key_range_t::universe())); },
                               "[region.beg == subregion_number * CPU_SHARD_WIDTH]"));
  EXPECT_TRUE(test_support::stops_with(
      [] { get_cpu_shard_number(region_t(0, 2 * CPU_SHARD_WIDTH, key_range_t::universe())); },
      "[region.end == ( subregion_number + 1 == 8 ? HASH_REGION_HASH_SIZE : region.beg + CPU_SHARD_WIDTH)]"));
}

}  // namespace cpu_sharding_test
}  // namespace
