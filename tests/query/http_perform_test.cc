// The time limit of a query's HTTP request, cut to the server's ceiling.

#include "query/http_perform.hpp"

#include <gtest/gtest.h>

namespace {
namespace http_perform_test {

TEST(HttpPerform, TheTimeLimitIsCutToTheCeiling) {
  struct case_t {
    double seconds;
    uint64_t ms;
  } cases[] = {
      {0, 0},        {0.0004, 0},     {1.5, 1500},   {30, 30000},    {299.999, 299999},
      {300, 300000}, {300.5, 300000}, {1e9, 300000}, {1e12, 300000}, {1e300, 300000},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.ms, ql::http_time_limit_ms(c.seconds)) << c.seconds;
}

}  // namespace http_perform_test
}  // namespace
