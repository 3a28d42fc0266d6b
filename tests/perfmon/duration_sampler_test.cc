// The duration sampler: counting operations in and out, timing them while recording, and switching recording.

#include "perfmon/duration_sampler.hpp"

#include <gtest/gtest.h>

#include "perfmon_test_util.hpp"

namespace {
namespace duration_sampler_test {

using perfmon_test::gather_json;
using perfmon_test::manual_now;
using perfmon_test::on_thread;
using perfmon_test::second;

TEST(PerfmonDurationSamplerTest, CountsOperationsAndTimesThemOnlyWhileRecording) {
  run_in_thread_pool(
      [] {
        manual_now = 10 * second;
        perfmon_duration_sampler_t sampler(second, false, perfmon_test::manual_clock);
        ticks_t first = 0;
        on_thread(0, [&] { first = sampler.begin(); });
        EXPECT_EQ(0, first);
        ticks_t second_start = sampler.begin();
        // Ended on another thread than it began.
        on_thread(1, [&] { sampler.end(first); });
        manual_now = 11 * second;
        EXPECT_EQ(R"({"active_count":1,"recent_duration":{"avg":null,"max":null,"min":null,"per_sec":0},"total":2})",
                  gather_json(&sampler));
        sampler.end(second_start);

        EXPECT_EQ("Enabled\n", sampler.toggle());
        manual_now = 20 * second + second / 10;
        ticks_t a = sampler.begin();
        EXPECT_EQ(manual_now.load(), a);
        manual_now = 20 * second + second / 5;
        ticks_t b = sampler.begin();
        manual_now = 20 * second + 7 * second / 20;
        sampler.end(a);
        manual_now = 20 * second + 19 * second / 20;
        sampler.end(b);
        // The durations 0.25 s and 0.75 s fell in second 20, which is complete now.
        manual_now = 21 * second + second / 2;
        EXPECT_EQ(R"({"active_count":0,"recent_duration":{"avg":0.5,"max":0.75,"min":0.25,"per_sec":2},"total":4})",
                  gather_json(&sampler));

        EXPECT_EQ("Disabled\n", sampler.toggle());
        EXPECT_EQ(0, sampler.begin());
      },
      1);
}

}  // namespace duration_sampler_test
}  // namespace
