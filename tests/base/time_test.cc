// Tests of the clocks, the timespec arithmetic and the text form of points in time.

#include "base/time.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/containers/printf_buffer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace time_test {

// Builds time values for checks of timespec arithmetic, of real and simulated clocks, and of the
// text form of times. The arithmetic cases keep nanoseconds between 0 and 999999999 even for
// negative times, so the seconds are rounded down and carry the sign. The clock tests compare
// against the standard library, then replace time with a simulated one that lives as long as its
// object. The text tests go both ways in UTC and in local time, where the zone comes from the TZ
// environment variable.
timespec ts(int64_t secs, long nsecs) {
  timespec t;
  t.tv_sec = secs;
  t.tv_nsec = nsecs;
  return t;
}

// Compares field by field, since timespec has no equality operator of its own and a failure then
// names the field that differs.
void expect_timespec_eq(const timespec &expected, const timespec &actual) {
  EXPECT_EQ(expected.tv_sec, actual.tv_sec);
  EXPECT_EQ(expected.tv_nsec, actual.tv_nsec);
}

// Sets the local time zone for the lifetime of the object.
class scoped_time_zone_t {
 public:
  // Remembers the previous TZ before overwriting it. The tzset call makes the C library take up
  // the new value. The setting belongs to the whole process, so such objects must be nested and
  // not used from several threads at once.
  explicit scoped_time_zone_t(const char *tz) {
    if (const char *old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was not set before is removed rather than set to an empty text, because an
  // empty TZ is a setting of its own.
  ~scoped_time_zone_t() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> old_;
};

// The sum may cross several seconds in either direction. Adding INT32_MIN to zero gives
// -2147483648 ns, which is -3 s plus 852516352 ns; adding INT32_MAX to 999999999 ns gives
// 3147483646 ns, which is 3 s and 147483646 ns.
TEST(TimespecTest, AddCarriesWholeSecondsBothWays) {
  struct {
    timespec start;
    int32_t nanoseconds;
    timespec expected;
  } cases[] = {
      {ts(5, 1), 999999999, ts(6, 0)},
      {ts(5, 1), -2, ts(4, 999999999)},
      {ts(5, 1), 0, ts(5, 1)},
      {ts(0, 0), -1, ts(-1, 999999999)},
      {ts(0, 0), INT32_MIN, ts(-3, 852516352)},
      {ts(0, 999999999), INT32_MAX, ts(3, 147483646)},
      {ts(-7, 500000000), -1500000000, ts(-8, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.tv_sec << "s " << c.start.tv_nsec << "ns + " << c.nanoseconds);
    expect_timespec_eq(c.expected, add_to_timespec(c.start, c.nanoseconds));
  }
}

// A negative difference also keeps its nanoseconds positive: 3 s 1 ns minus 5 s is -2 s plus 1 ns,
// that is -1.999999999 s.
TEST(TimespecTest, SubtractBorrowsASecond) {
  struct {
    timespec t1, t2, expected;
  } cases[] = {
      {ts(5, 0), ts(3, 1), ts(1, 999999999)},
      {ts(3, 1), ts(5, 0), ts(-2, 1)},
      {ts(5, 7), ts(5, 7), ts(0, 0)},
      {ts(10, 999999999), ts(-10, 0), ts(20, 999999999)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.t1.tv_sec << "s " << c.t1.tv_nsec << "ns - " << c.t2.tv_sec << "s "
                                    << c.t2.tv_nsec << "ns");
    expect_timespec_eq(c.expected, subtract_timespecs(c.t1, c.t2));
  }
}

TEST(TimespecTest, ComparisonsOrderBySecondsThenNanoseconds) {
  struct {
    timespec t1, t2;
    bool less, equal;
  } cases[] = {
      {ts(1, 999999999), ts(2, 0), true, false},
      {ts(2, 0), ts(1, 999999999), false, false},
      {ts(2, 3), ts(2, 4), true, false},
      {ts(2, 4), ts(2, 3), false, false},
      {ts(-1, 5), ts(-1, 5), false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.t1.tv_sec << "s " << c.t1.tv_nsec << "ns vs " << c.t2.tv_sec << "s "
                                    << c.t2.tv_nsec << "ns");
    // The two flags of a case determine all four operators, so the operators cannot disagree with
    // each other unnoticed.
    EXPECT_EQ(c.less, c.t1 < c.t2);
    EXPECT_EQ(c.less || c.equal, c.t1 <= c.t2);
    EXPECT_EQ(!c.less && !c.equal, c.t1 > c.t2);
    EXPECT_EQ(!c.less, c.t1 >= c.t2);
  }
}

// The operands are checked, not the result: 1000000000 - 5 would come back into range, yet the
// call stops. Comparisons check the nanoseconds even where the seconds alone would decide.
TEST(TimespecTest, OutOfRangeNanosecondsAreABrokenInvariant) {
  struct {
    const char *expected;
    std::function<void()> body;
  } cases[] = {
      {"Guarantee failed: [ts.tv_nsec >= 0] ", [] { add_to_timespec(ts(1, -1), 0); }},
      {"Guarantee failed: [ts.tv_nsec < (1000LL * (1000LL * 1000LL))] ",
       [] { add_to_timespec(ts(1, 1000000000), -5); }},
      {"Guarantee failed: [t1.tv_nsec >= 0] ", [] { subtract_timespecs(ts(1, -1), ts(0, 0)); }},
      {"Guarantee failed: [t2.tv_nsec < (1000LL * (1000LL * 1000LL))] ",
       [] { subtract_timespecs(ts(1, 0), ts(0, 1000000000)); }},
      {"Guarantee failed: [t2.tv_nsec >= 0] ", [] { (void)(ts(1, 0) < ts(0, -1)); }},
      {"Guarantee failed: [t1.tv_nsec < (1000LL * (1000LL * 1000LL))] ", [] { (void)(ts(1, 2000000000) >= ts(0, 0)); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected));
  }
}

TEST(ClockTest, ClocksAgreeWithTheStandardLibrary) {
  const int64_t std_realtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  const int64_t std_monotonic_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
  const timespec realtime = clock_realtime();
  const int64_t realtime_ns = realtime.tv_sec * 1000000000LL + realtime.tv_nsec;
  const ticks_t ticks = get_ticks();
  // The clocks are read one after another, so they are compared with a wide margin that still
  // catches a wrong unit or a wrong starting point.
  const int64_t ten_secs = 10LL * 1000000000LL;

  EXPECT_LE(std::llabs(realtime_ns - std_realtime_ns), ten_secs);
  EXPECT_LE(std::llabs(static_cast<int64_t>(current_microtime()) * 1000 - realtime_ns), ten_secs);
  EXPECT_LE(std::llabs(get_secs() - realtime.tv_sec), 10);
  EXPECT_LE(std::llabs(ticks - std_monotonic_ns), ten_secs);

  // Read after the ticks and on the same clock, so it may be equal but not earlier.
  const timespec later = clock_monotonic();
  EXPECT_GE(later.tv_sec * 1000000000LL + later.tv_nsec, ticks);
}

TEST(ClockTest, SimulatedTimeStandsStillAndMovesOnlyWhenAdvanced) {
  // Real readings taken before the simulation starts, to compare with its starting point and with
  // the clocks after it ends.
  const ticks_t before = get_ticks();
  const microtime_t wall_before = current_microtime();
  {
    simulated_time_t simulated;
    const ticks_t start = get_ticks();
    const microtime_t wall_start = current_microtime();
    const timespec wall_start_ts = clock_realtime();
    const int64_t wall_start_ns = wall_start_ts.tv_sec * 1000000000LL + wall_start_ts.tv_nsec;
    EXPECT_GE(start, before);
    // Both simulated clocks start on a whole second, which makes the carries in the steps below
    // predictable. The wall clock may therefore differ a little from the real one, hence the
    // margin of two seconds in microseconds.
    EXPECT_EQ(0, start % 1000000000LL);
    EXPECT_EQ(0, wall_start_ns % 1000000000LL);
    EXPECT_LE(std::llabs(static_cast<int64_t>(wall_start) - static_cast<int64_t>(wall_before)), 2000000LL);
    // Real time passes; the simulated clocks do not.
    const auto real_start = std::chrono::steady_clock::now();
    // Waits on the standard library's clock, because the simulated one would never reach the end
    // of the wait.
    while (std::chrono::steady_clock::now() - real_start < std::chrono::milliseconds(2)) {
    }
    EXPECT_EQ(start, get_ticks());
    EXPECT_EQ(wall_start, current_microtime());

    // The running totals are 0, 1, 1000000000, 2500000000 and 2500000003 ns. The third lands
    // exactly on a second, where the nanoseconds must return to 0, and the last adds less than a
    // microsecond.
    struct step_t {
      int64_t ns;
    } steps[] = {{0}, {1}, {999999999}, {1500000000}, {3}};
    int64_t total = 0;
    for (const step_t &s : steps) {
      simulated.advance(s.ns);
      total += s.ns;
      EXPECT_EQ(start + total, get_ticks()) << s.ns;
      const timespec mono = clock_monotonic();
      EXPECT_EQ(start + total, mono.tv_sec * 1000000000LL + mono.tv_nsec) << s.ns;
      EXPECT_GE(mono.tv_nsec, 0);
      EXPECT_LT(mono.tv_nsec, 1000000000L);
      // The wall clock moves with it.
      const timespec wall = clock_realtime();
      EXPECT_EQ(wall_start_ns + total, wall.tv_sec * 1000000000LL + wall.tv_nsec) << s.ns;
      // Microseconds are cut off, not rounded: a total of 2500000003 ns reads as 2500000
      // microseconds after the start.
      EXPECT_EQ(static_cast<microtime_t>((wall_start_ns + total) / 1000), current_microtime()) << s.ns;
      EXPECT_EQ(clock_realtime().tv_sec, get_secs());
    }
    // Simulated time cannot go back, and a second simulation cannot start while this one is alive.
    EXPECT_TRUE(test_support::stops_with([&] { simulated.advance(-1); }, "Guarantee failed: [nanoseconds >= 0]"));
    EXPECT_TRUE(test_support::stops_with([] { simulated_time_t second; }, "time is simulated already"));
  }
  // Afterwards the real clocks answer again.
  EXPECT_GE(get_ticks(), before);
  EXPECT_LE(std::llabs(static_cast<int64_t>(current_microtime()) - static_cast<int64_t>(wall_before)), 10000000LL);
}

TEST(ClockTest, TickConversions) {
  EXPECT_EQ(3000000000LL, secs_to_ticks(3));
  EXPECT_EQ(-2000000000LL, secs_to_ticks(-2));
  // Both fractions are exact in binary, so the conversion has no rounding to hide behind.
  EXPECT_DOUBLE_EQ(1.5, ticks_to_secs(1500000000LL));
  EXPECT_DOUBLE_EQ(-0.25, ticks_to_secs(-250000000LL));
}

struct utc_case_t {
  timespec time;
  const char *text;
};

// Serves formatting and parsing alike. It covers leap days in 2000 and 1600, the step past
// February in 2100, which has no leap day, times before 1970, and the first and last years that
// fit four digits.
const utc_case_t utc_cases[] = {
    {ts(0, 5), "1970-01-01T00:00:00.000000005"},
    {ts(1456837509, 123456789), "2016-03-01T13:05:09.123456789"},
    {ts(951868799, 999999999), "2000-02-29T23:59:59.999999999"},
    {ts(4107542400, 0), "2100-03-01T00:00:00.000000000"},
    {ts(-1, 0), "1969-12-31T23:59:59.000000000"},
    {ts(-11670955200, 42), "1600-02-29T12:00:00.000000042"},
    {ts(-62135596800, 0), "0001-01-01T00:00:00.000000000"},
    {ts(253402300799, 0), "9999-12-31T23:59:59.000000000"},
};

TEST(TimeTextTest, UtcFormatAndParseRoundTrip) {
  for (const utc_case_t &c : utc_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, format_time(c.time, time_zone_mode_t::utc));

    // Starts with values that no case expects, so a field the parser left unwritten would fail the
    // comparison.
    timespec parsed = ts(-99, -99);
    std::string error;
    ASSERT_TRUE(parse_time(c.text, time_zone_mode_t::utc, &parsed, &error)) << error;
    expect_timespec_eq(c.time, parsed);
  }
}

TEST(TimeTextTest, FormatAppendsToTheBuffer) {
  printf_buffer_t buf("at ");
  format_time(ts(0, 5), &buf, time_zone_mode_t::utc);
  EXPECT_STREQ("at 1970-01-01T00:00:00.000000005", buf.c_str());
}

// Fields past their range are carried into the next larger one instead of being refused. Month 13
// is January of the next year, month 0 is December of the year before, and 24:00:60 on the first
// day is 86400 + 60 = 86460 seconds.
TEST(TimeTextTest, UtcFieldsOutOfRangeCarryOver) {
  struct {
    const char *text;
    int64_t secs;
  } cases[] = {
      {"2016-13-01T00:00:00.0", 1483228800},   // 2017-01-01
      {"2016-02-30T00:00:00.0", 1456790400},   // 2016-03-01
      {"2016-00-01T00:00:00.0", 1448928000},   // 2015-12-01
      {"1970-01-01T24:00:60.0", 86460},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    timespec parsed;
    std::string error;
    ASSERT_TRUE(parse_time(c.text, time_zone_mode_t::utc, &parsed, &error)) << error;
    EXPECT_EQ(c.secs, parsed.tv_sec);
  }
}

TEST(TimeTextTest, LocalTimeFollowsTheTimeZone) {
  {
    // In a TZ text the offset counts westward, so -3 puts local time ahead of UTC.
    scoped_time_zone_t zone("QMT-3");  // three hours east of UTC, no daylight saving
    EXPECT_EQ("1970-01-01T03:00:00.000000005", format_time(ts(0, 5), time_zone_mode_t::local));
    timespec parsed;
    std::string error;
    ASSERT_TRUE(parse_time("1970-01-01T03:00:00.000000005", time_zone_mode_t::local, &parsed, &error)) << error;
    expect_timespec_eq(ts(0, 5), parsed);
  }
  {
    // Five hours west with daylight saving from the second Sunday of March to the first Sunday of November.
    scoped_time_zone_t zone("QST5QDT,M3.2.0,M11.1.0");
    const struct {
      const char *text;
      int64_t secs;
    } cases[] = {
        {"2016-07-01T12:00:00.000000000", 1467388800},  // daylight saving: 16:00 UTC
        {"2016-01-15T12:00:00.000000007", 1452877200},  // standard time: 17:00 UTC
    };
    // The text does not say whether daylight saving applies, so the parser has to work it out from
    // the date: noon is 4 hours behind UTC in July and 5 in January.
    for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      timespec parsed;
      std::string error;
      ASSERT_TRUE(parse_time(c.text, time_zone_mode_t::local, &parsed, &error)) << error;
      EXPECT_EQ(c.secs, parsed.tv_sec);
      EXPECT_EQ(c.text, format_time(parsed, time_zone_mode_t::local));
    }
  }
}

TEST(TimeTextTest, NowRoundTripsInBothModes) {
  const timespec now = clock_realtime();
  for (time_zone_mode_t zone : {time_zone_mode_t::local, time_zone_mode_t::utc}) {
    SCOPED_TRACE(static_cast<int>(zone));
    timespec parsed;
    std::string error;
    // The text carries all nine digits of the nanoseconds, so the current time comes back without
    // loss.
    ASSERT_TRUE(parse_time(format_time(now, zone), zone, &parsed, &error)) << error;
    expect_timespec_eq(now, parsed);
  }
}

TEST(TimeTextTest, BadTextIsReportedNotFatal) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"2016-03-01T13:05:09", "badly formatted time"},
      {"2016-03-01 13:05:09.5", "badly formatted time"},
      {"", "badly formatted time"},
      {"yesterday", "badly formatted time"},
      // A signed nanosecond field would make a timespec that every other operation refuses.
      {"2016-03-01T13:05:09.-5", "invalid time"},
  };
  // Both modes must refuse the same texts with the same message.
  for (time_zone_mode_t zone : {time_zone_mode_t::local, time_zone_mode_t::utc}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.text << " in mode " << static_cast<int>(zone));
      // A refused text must leave the caller's value as it was, which the last check of the loop
      // confirms.
      timespec parsed = ts(7, 7);
      std::string error;
      EXPECT_FALSE(parse_time(c.text, zone, &parsed, &error));
      EXPECT_EQ(c.error, error);
      expect_timespec_eq(ts(7, 7), parsed);
    }
  }
}

// The digits after the point are a plain count of nanoseconds, not a decimal fraction: ".5" means
// 5 ns, not half a second.
TEST(TimeTextTest, NanosecondsAreTakenAsWritten) {
  timespec parsed;
  std::string error;
  ASSERT_TRUE(parse_time("2016-03-01T13:05:09.5", time_zone_mode_t::utc, &parsed, &error)) << error;
  expect_timespec_eq(ts(1456837509, 5), parsed);
}

}  // namespace time_test
}  // namespace
