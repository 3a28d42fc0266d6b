// The per-kind limit on log lines that clients can cause.

#include "log_rate_limit.hpp"

#include <gtest/gtest.h>

namespace {

constexpr ticks_t ms = 1000000;

}  // namespace

TEST(LogRateLimit, OneLineAnIntervalAndTheCountOfThoseHeldBack) {
  log_rate_limit_t limit(1000);
  uint64_t suppressed = 99;
  ASSERT_TRUE(limit.admit(5 * ms, &suppressed));
  EXPECT_EQ(0u, suppressed);
  // Within the interval of the last line written, every line is held back and counted.
  for (ticks_t t : {5 * ms, 6 * ms, 500 * ms, 1004 * ms}) {
    EXPECT_FALSE(limit.admit(t, &suppressed)) << t;
  }
  ASSERT_TRUE(limit.admit(1005 * ms, &suppressed));
  EXPECT_EQ(4u, suppressed);
  // The interval counts from the line written, and the count starts again.
  EXPECT_FALSE(limit.admit(2004 * ms, &suppressed));
  ASSERT_TRUE(limit.admit(3000 * ms, &suppressed));
  EXPECT_EQ(1u, suppressed);
  ASSERT_TRUE(limit.admit(9000 * ms, &suppressed));
  EXPECT_EQ(0u, suppressed);
}
