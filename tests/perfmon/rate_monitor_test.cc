// The rate monitor over a clock set by hand: the sliding estimate over the previous and the current window.

#include "perfmon/rate_monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "perfmon_test_util.hpp"

namespace {
namespace rate_monitor_test {

using perfmon_test::gather_json;
using perfmon_test::manual_now;
using perfmon_test::on_thread;
using perfmon_test::second;

// Sets a shared clock by hand, records events on chosen pool threads, then gathers over the pool
// and compares the JSON text. The clock must be moved before each record and again before the
// gathering, since the estimate depends on both times.
TEST(PerfmonRateMonitorTest, EstimatesTheEventsOfTheLastWindowLength) {
  struct event_t {
    ticks_t at;
    threadnum_t thread;
    double count;
  };
  struct case_t {
    const char *what;
    ticks_t window;
    std::vector<event_t> events;
    ticks_t read_at;
    const char *expected;
  };
  const ticks_t s = second;
  // The previous window counts by the share still within one window length of the read time, and
  // the sum is divided by the window in seconds. At 11.25 s, 10 * 0.75 + 2 = 9.5; with half-second
  // windows, 3 / 0.5 = 6.
  const std::vector<case_t> cases = {
      {"nothing yet", s, {}, 10 * s, "0"},
      {"a quarter into the current second", s, {{10 * s, 0, 10}, {11 * s, 0, 2}}, 11 * s + s / 4, "9.5"},
      {"at the start of the second the previous one counts whole", s, {{10 * s, 0, 10}}, 11 * s, "10"},
      {"the current second alone", s, {{10 * s, 0, 3}}, 10 * s + s / 2, "3"},
      {"two seconds on everything has gone", s, {{10 * s, 0, 10}, {10 * s, 0, 2}}, 12 * s, "0"},
      {"threads add up", s, {{10 * s, 0, 4}, {10 * s, 1, 6}, {11 * s, 2, 1}}, 11 * s + s / 2, "6"},
      {"a half-second window counts per second", s / 2, {{20 * (s / 2), 0, 3}}, 21 * (s / 2), "6"},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          // The clock outlives the cases, so it is wound back from the last read time before the
          // next monitor is built.
          manual_now = 10 * s;
          perfmon_rate_monitor_t monitor(c.window, perfmon_test::manual_clock);
          for (const event_t &e : c.events) {
            manual_now = e.at;
            on_thread(e.thread, [&] { monitor.record(e.count); });
          }
          manual_now = c.read_at;
          EXPECT_EQ(c.expected, gather_json(&monitor)) << c.what;
        }
      },
      2);
}

TEST(PerfmonRateMonitorTest, ASingleEventIsTheDefault) {
  run_in_thread_pool(
      [] {
        manual_now = 5 * second;
        perfmon_rate_monitor_t monitor(second, perfmon_test::manual_clock);
        // Both calls fall in one window and are read at the same instant, so neither is scaled
        // down.
        monitor.record();
        monitor.record();
        EXPECT_EQ("2", gather_json(&monitor));
      },
      1);
}

}  // namespace rate_monitor_test
}  // namespace
