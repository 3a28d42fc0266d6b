// The per-kind limit on log lines that clients can cause.

#include "base/log_rate_limit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/captured_log.hpp"

namespace {
namespace log_rate_limit_test {

constexpr ticks_t ms = 1000000;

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

// A costly line is made only when it is written; the first line written after some were held back counts them.
TEST(LogRateLimit, ACostlyLineIsMadeOnlyWhenWritten) {
  test_support::captured_log_t log;
  log_rate_limit_t limit(60000);
  int made = 0;
  for (int i = 0; i < 3; ++i) {
    log_rate_limited_text(&limit, log_level_error, [&made] {
      ++made;
      return std::string("costly\n");
    });
  }
  EXPECT_EQ(1, made);
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ(log_level_error, log.lines[0].first);
  EXPECT_NE(std::string::npos, log.lines[0].second.find("costly")) << log.lines[0].second;
  EXPECT_EQ(std::string::npos, log.lines[0].second.find("suppressed")) << log.lines[0].second;
}

}  // namespace log_rate_limit_test
}  // namespace
