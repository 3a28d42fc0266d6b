// The numbers of data-block garbage collection: the worker count for a garbage ratio, the ratio itself and the age
// at which a young extent becomes old.

#include "serializer/log/gc_policy.hpp"

#include <gtest/gtest.h>

namespace {
namespace gc_policy_test {

TEST(GcPolicyTest, WantedWorkersFollowTheRatio) {
  struct case_t {
    double ratio;
    size_t workers;
  };
  const case_t cases[] = {
      {0.0, 1},  {0.35, 1},    {0.4999, 1}, {0.5, 1},  {0.51, 5}, {0.55, 22},
      {0.6, 43}, {0.6499, 64}, {0.65, 64},  {0.8, 64}, {1.0, 64},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.workers, wanted_gc_workers(c.ratio)) << "ratio " << c.ratio;
  }
}

TEST(GcPolicyTest, WorkerCountNeverShrinksAsTheRatioGrows) {
  size_t previous = 1;
  for (int i = 0; i <= 8000; ++i) {
    const size_t workers = wanted_gc_workers(i / 10000.0);
    EXPECT_GE(workers, previous) << i;
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, MAX_GC_WORKERS);
    previous = workers;
  }
}

TEST(GcPolicyTest, GarbageRatio) {
  const uint64_t extent = 2097152;
  // No old extent: nothing to collect, whatever else is free.
  EXPECT_EQ(0.0, garbage_ratio_of(0, 0, 7, extent));
  // Half of one old extent is garbage, no free extents.
  EXPECT_DOUBLE_EQ(0.5, garbage_ratio_of(extent / 2, extent, 0, extent));
  // Free extents inside the file count as reusable space and lower the ratio.
  EXPECT_DOUBLE_EQ(0.25, garbage_ratio_of(extent / 2, extent, 1, extent));
  EXPECT_DOUBLE_EQ(0.1, garbage_ratio_of(extent, 2 * extent, 8, extent));
}

TEST(GcPolicyTest, YoungExtentAge) {
  const int64_t made = 1000000000;
  struct case_t {
    int64_t now;
    bool expired;
  };
  const case_t cases[] = {
      {made, false},
      {made + 49999, false},
      // Exactly the limit stays young.
      {made + 50000, false},
      {made + 50001, true},
      // A clock set back puts the timestamp in the future: that counts as old.
      {made - 1, true},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expired, young_extent_expired(made, c.now)) << "now - made = " << c.now - made;
  }
}

}  // namespace gc_policy_test
}  // namespace
