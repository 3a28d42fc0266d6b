// The mean and standard deviation monitor: values on one or many threads, empty monitors, and sums of squares that
// rounding would push below zero.

#include "perfmon/stddev.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "perfmon_test_util.hpp"

namespace {
namespace stddev_test {

using perfmon_test::gather;
using perfmon_test::gather_json;
using perfmon_test::on_thread;

TEST(PerfmonStddevTest, ReportsCountMeanAndPopulationDeviationOverThreads) {
  const std::vector<double> values = {2, 4, 4, 4, 5, 5, 7, 9};
  struct case_t {
    const char *what;
    // The thread of the i-th value.
    threadnum_t (*thread_of)(size_t i);
  };
  const std::vector<case_t> cases = {
      {"all on one thread", [](size_t) { return threadnum_t(0); }},
      {"round robin", [](size_t i) { return static_cast<threadnum_t>(i % 4); }},
      {"uneven halves", [](size_t i) { return threadnum_t(i < 5 ? 1 : 3); }},
      {"one value per thread, some threads idle", [](size_t i) { return static_cast<threadnum_t>(i); }},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          perfmon_stddev_t monitor;
          for (size_t i = 0; i < values.size(); ++i) {
            on_thread(c.thread_of(i), [&] { monitor.record(values[i]); });
          }
          ql::datum_t stats = gather(&monitor);
          EXPECT_EQ(8, stats.get_field("count").as_num()) << c.what;
          EXPECT_DOUBLE_EQ(5, stats.get_field("mean").as_num()) << c.what;
          EXPECT_DOUBLE_EQ(2, stats.get_field("std_dev").as_num()) << c.what;
        }
        perfmon_stddev_t empty;
        EXPECT_EQ(R"({"count":0,"mean":null,"std_dev":null})", gather_json(&empty));
        perfmon_stddev_t single;
        on_thread(2, [&] { single.record(-3.5); });
        EXPECT_EQ(R"({"count":1,"mean":-3.5,"std_dev":0})", gather_json(&single));
      },
      9);
}

TEST(PerfmonStddevTest, RoundingNeverMakesTheSumOfSquaresNegative) {
  struct case_t {
    double value;
    size_t threads;
  };
  // The same value once on each of several threads: the merged sum of squares is the difference of two equal
  // terms, which rounding leaves below zero for these.
  const std::vector<case_t> cases = {{0.1, 3}, {0.2, 3}, {0.7, 7}, {100000000.1, 7}};
  for (const case_t &c : cases) {
    std::vector<stddev_t> per_thread(c.threads + 1);
    for (size_t t = 0; t < c.threads; ++t) per_thread[t].add(c.value);
    // The last entry stays empty and is left out.
    stddev_t combined = stddev_t::combine(per_thread.data(), per_thread.size());
    EXPECT_EQ(c.threads, combined.datapoints()) << c.value;
    EXPECT_DOUBLE_EQ(c.value, combined.mean()) << c.value;
    EXPECT_EQ(0, combined.sum_of_squares()) << c.value;
    EXPECT_EQ(0, combined.standard_deviation()) << c.value;
  }

  // A real spread is untouched.
  std::vector<stddev_t> spread(2);
  spread[0].add(1);
  spread[0].add(3);
  spread[1].add(5);
  stddev_t combined = stddev_t::combine(spread.data(), spread.size());
  EXPECT_DOUBLE_EQ(3, combined.mean());
  EXPECT_DOUBLE_EQ(8, combined.sum_of_squares());
  EXPECT_EQ(0, stddev_t::combine(spread.data(), 0).datapoints());

  // Through a whole gathering, which would otherwise fail on the square root of a negative number.
  run_in_thread_pool(
      [] {
        perfmon_stddev_t monitor;
        for (threadnum_t t = 0; t < 3; ++t) on_thread(t, [&] { monitor.record(0.1); });
        ql::datum_t stats = gather(&monitor);
        EXPECT_EQ(3, stats.get_field("count").as_num());
        EXPECT_EQ(0, stats.get_field("std_dev").as_num());
      },
      2);
}

}  // namespace stddev_test
}  // namespace
