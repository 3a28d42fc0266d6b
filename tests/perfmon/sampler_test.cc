// The sampler over a clock set by hand: which window is reported, how threads combine, and what empty windows give.

#include "perfmon/sampler.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "perfmon_test_util.hpp"

namespace {
namespace sampler_test {

using perfmon_test::gather_json;
using perfmon_test::manual_now;
using perfmon_test::on_thread;
using perfmon_test::second;

// Feeds timed values to samplers on several pool threads, moves the shared manual clock to a read
// time and compares the gathered JSON. A record carries its own time and thread, so a case can
// place values in different windows and on different threads. The clock has to be set before
// recording and again before gathering, because the read time decides which window is reported.
struct record_t {
  ticks_t at;
  threadnum_t thread;
  double value;
};

TEST(PerfmonSamplerTest, ReportsTheLastCompleteWindow) {
  struct case_t {
    const char *what;
    bool include_rate;
    std::vector<record_t> records;
    ticks_t read_at;
    const char *expected;
  };
  const ticks_t s = second;
  // Windows start at multiples of their length: a read at 11.5 s reports 10 s up to, but not
  // including, 11 s, so the value at 11 * s - 1 still counts. An empty window gives null for the
  // values but 0 for the rate. Threads are merged by sum and count, not by averaging averages: (5
  // + 1 + 9 + 3) / 4 = 4.5.
  const std::vector<case_t> cases = {
      {"three values in the previous second",
       true,
       {{10 * s, 0, 4}, {10 * s + 1, 0, 6}, {11 * s - 1, 0, 8}},
       11 * s + s / 2,
       R"({"avg":6,"max":8,"min":4,"per_sec":3})"},
      {"without the rate",
       false,
       {{10 * s, 0, 4}, {10 * s, 0, 6}, {10 * s, 0, 8}},
       11 * s,
       R"({"avg":6,"max":8,"min":4})"},
      {"only the current second",
       true,
       {{10 * s, 0, 4}, {10 * s, 0, 6}},
       10 * s + s / 2,
       R"({"avg":null,"max":null,"min":null,"per_sec":0})"},
      {"only zeros", false, {{10 * s, 0, 0}, {10 * s, 0, 0}}, 11 * s, R"({"avg":0,"max":0,"min":0})"},
      {"negative values", false, {{10 * s, 0, -1}, {10 * s, 0, -3}}, 11 * s, R"({"avg":-2,"max":-1,"min":-3})"},
      {"two windows later", true, {{10 * s, 0, 4}}, 12 * s, R"({"avg":null,"max":null,"min":null,"per_sec":0})"},
      {"a record two windows later clears the older one",
       false,
       {{10 * s, 0, 4}, {12 * s, 0, 6}},
       13 * s,
       R"({"avg":6,"max":6,"min":6})"},
      {"the clock went back", false, {{10 * s, 0, 4}, {9 * s, 0, 6}}, 10 * s, R"({"avg":6,"max":6,"min":6})"},
      {"threads combine; an empty thread adds no minimum",
       true,
       {{10 * s, 0, 5}, {10 * s, 1, 1}, {10 * s, 1, 9}, {10 * s, 2, 3}},
       11 * s,
       R"({"avg":4.5,"max":9,"min":1,"per_sec":4})"},
      {"a thread's old window does not count",
       false,
       {{9 * s, 0, 100}, {10 * s, 1, 2}},
       11 * s,
       R"({"avg":2,"max":2,"min":2})"},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          // A fresh sampler for each case keeps values of earlier cases out of the result.
          perfmon_sampler_t sampler(second, c.include_rate, perfmon_test::manual_clock);
          for (const record_t &r : c.records) {
            manual_now = r.at;
            on_thread(r.thread, [&] { sampler.record(r.value); });
          }
          manual_now = c.read_at;
          EXPECT_EQ(c.expected, gather_json(&sampler)) << c.what;
        }
      },
      3);
}

TEST(PerfmonSamplerTest, TheRateIsPerSecondOfTheWindow) {
  run_in_thread_pool(
      [] {
        perfmon_sampler_t sampler(second / 4, true, perfmon_test::manual_clock);
        // This is the first tick of a quarter-second window, and the read comes exactly one window
        // later. Two records in 0.25 s give a rate of 2 / 0.25 = 8.
        manual_now = 40 * (second / 4);
        sampler.record(1);
        sampler.record(3);
        manual_now = 41 * (second / 4);
        EXPECT_EQ(R"({"avg":2,"max":3,"min":1,"per_sec":8})", gather_json(&sampler));
      },
      1);
}

}  // namespace sampler_test
}  // namespace
