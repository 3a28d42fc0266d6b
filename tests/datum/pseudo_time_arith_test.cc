// Time arithmetic and calendar fields: times from fields with their range checks, moving times, differences, other
// zones, the start of the day, the seconds into the day and every calendar field, up to the ends of the calendar.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/os/clocks.hpp"
#include "datum/pseudo_time.hpp"
#include "datum/pseudo_time_test_util.hpp"
#include "support/expect_stop.hpp"

namespace pseudo {
namespace {
namespace pseudo_time_arith_test {

using ql::datum_t;
using test_support::datum_error_of;
using test_support::recording_target_t;
using test_support::target_failure_of;

// These texts are compared in full. The year message is also what callers get for an instant too
// far away to have a calendar date, not only for a bad year argument.
const std::string year_message = "Error in time logic: Year is out of valid range: 1400..10000.";
const std::string day_message = "Error in time logic: Day of month value is out of range 1..31.";
const std::string month_message = "Error in time logic: Month number is out of range 1..12.";
const std::string invalid_date_message = "Error in time logic: Day of month is not valid for year.";

// 1400-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
const double first_second = -17987443200;
const double year_10000 = 253402300800;

// Returns the zone as stored in the time, which is the normalized form: "Z" reads back as "+00:00"
// and "-0530" as "-05:30".
std::string zone_text(const datum_t &time) { return time_zone_of(time).as_str().to_std(); }

TEST(PseudoTimeArithTest, TimeFromFields) {
  struct case_t {
    int year, month, day, hours, minutes;
    double seconds;
    const char *tz;
    double epoch_time;
    const char *timezone;
  };
  // Local midnight of 2013-02-15 is 1360886400 in UTC and 3600 less at +01:00. Adding 10:30:45.5,
  // or 37845.5 seconds, gives the first two rows. The shared sign covers hours and minutes only,
  // while seconds keep their own: 10, -30, 45.5 is -37800 + 45.5 = -37754.5, and 1360882800 -
  // 37754.5 = 1360845045.5. Results are rounded to milliseconds, so 0.0004 vanishes. In the
  // INT_MAX and INT_MIN rows the products are formed in double, as int would overflow.
  const std::vector<case_t> cases = {
      {2013, 2, 15, 10, 30, 45.5, "+01:00", 1360920645.5, "+01:00"},
      {2013, 2, 15, 10, 30, 45.5, "Z", 1360924245.5, "+00:00"},
      {2013, 2, 15, 10, 30, 45.5, "-0530", 1360944045.5, "-05:30"},
      {2013, 2, 15, 10, 30, 75, "+01:00", 1360920675, "+01:00"},
      {2013, 2, 15, 24, 30, 45.5, "+01:00", 1360971045.5, "+01:00"},
      // A negative value makes the whole duration negative: 10 hours and -30 minutes are minus 10:30.
      {2013, 2, 15, 10, -30, 45.5, "+01:00", 1360845045.5, "+01:00"},
      {2013, 2, 15, -1, 30, 45.5, "+01:00", 1360877445.5, "+01:00"},
      {2013, 2, 15, 0, 0, -0.5, "Z", 1360886399.5, "+00:00"},
      {2013, 2, 15, 0, 0, 0.0004, "Z", 1360886400, "+00:00"},
      {2013, 2, 15, 0, 0, 86400 * 365.0, "Z", 1392422400, "+00:00"},
      {2012, 2, 29, 0, 0, 0, "Z", 1330473600, "+00:00"},
      {1400, 1, 1, 0, 0, 0, "Z", first_second, "+00:00"},
      {1400, 1, 1, 0, 0, 0, "+01:00", first_second - 3600, "+01:00"},
      {9999, 12, 31, 0, 0, 0, "Z", year_10000 - 86400, "+00:00"},
      {10000, 2, 29, 0, 0, 0, "Z", year_10000 + 59 * 86400, "+00:00"},
      {10000, 12, 31, 23, 59, 59.999, "-12:00", year_10000 + 366 * 86400 + 12 * 3600 - 0.001, "-12:00"},
      // Hours and minutes have no limit of their own.
      {2013, 1, 1, INT_MAX, 0, 0, "Z", 1356998400 + 3600.0 * INT_MAX, "+00:00"},
      {2013, 1, 1, INT_MIN, INT_MIN, 0, "Z", 1356998400 - 3600.0 * 2147483648.0 - 60.0 * 2147483648.0, "+00:00"},
  };
  const recording_target_t target;
  for (const case_t &c : cases) {
    datum_t t = make_time_from_fields(c.year, c.month, c.day, c.hours, c.minutes, c.seconds, c.tz, &target);
    // Exact equality is intended, as the results are rounded to milliseconds and the expected
    // values are written to the same precision.
    EXPECT_EQ(c.epoch_time, time_to_epoch_time(t)) << c.year << "-" << c.month << "-" << c.day << " " << c.hours;
    EXPECT_EQ(c.timezone, zone_text(t));
  }
}

TEST(PseudoTimeArithTest, TimeFromFieldsFailuresGoThroughTheRequestingTerm) {
  // There is no field for minutes; the call below passes 0 for them.
  struct case_t {
    int year, month, day, hours;
    double seconds;
    const char *tz;
    std::string message;
  };
  // 65537 would become 1 and 67536 would become 2000 if cut to 16 bits, and both would then pass.
  // Zone errors come from two places: "+25" is refused while its text is parsed, whereas "+15:00"
  // parses and is refused as an offset out of range. For the instant, -9.1e12 seconds is too far,
  // although the INT_MAX hours used elsewhere, about 7.7e12 seconds, can still be built.
  const std::vector<case_t> cases = {
      {2013, 2, 29, 0, 0, "Z", invalid_date_message},
      {2013, 4, 31, 0, 0, "Z", invalid_date_message},
      {9999, 2, 29, 0, 0, "Z", invalid_date_message},
      {2013, 2, 0, 0, 0, "Z", day_message},
      {2013, 2, 32, 0, 0, "Z", day_message},
      // The whole value is checked, not a 16-bit part of it.
      {2013, 2, 65537, 0, 0, "Z", day_message},
      {2013, 13, 1, 0, 0, "Z", month_message},
      {2013, 0, 1, 0, 0, "Z", month_message},
      {2013, 65537, 1, 0, 0, "Z", month_message},
      {1399, 1, 1, 0, 0, "Z", year_message},
      {10001, 1, 1, 0, 0, "Z", year_message},
      {67536, 1, 1, 0, 0, "Z", year_message},
      {-1, 1, 1, 0, 0, "Z", year_message},
      // The day is checked first, then the month, then the year, then the zone.
      {0, 13, 0, 0, 0, "Z", day_message},
      {0, 13, 1, 0, 0, "Z", month_message},
      {2013, 2, 29, 0, 0, "bad", invalid_date_message},
      {2013, 2, 15, 0, 0, "-00:00", "`-00:00` is not a valid time offset."},
      {2013, 2, 15, 0, 0, "bad", "Timezone `bad` does not start with `-` or `+`."},
      {2013, 2, 15, 0, 0, "+25", "Hours out of range in `+25`."},
      {2013, 2, 15, 0, 0, "+15:00", "Error in time logic: Offset out of range: 15:00:00."},
      {2013, 2, 15, 0, 0, "-12:01", "Error in time logic: Offset out of range: -12:01:00."},
      // Times the library cannot hold.
      {2013, 2, 15, 0, 1e300, "Z", year_message},
      {2013, 2, 15, 0, -9.1e12, "Z", year_message},
  };
  const recording_target_t target;
  for (const case_t &c : cases) {
    EXPECT_EQ(c.message, target_failure_of([&] {
                make_time_from_fields(c.year, c.month, c.day, c.hours, 0, c.seconds, c.tz, &target);
              }))
        << c.year << "-" << c.month << "-" << c.day << " " << c.tz;
  }
  // A time of the fields outside the calendar can be built but not printed.
  datum_t far = make_time_from_fields(2013, 1, 1, INT_MAX, 0, 0, "Z", &target);
  // Formatting takes no target, so this failure is caught as a plain datum error and not through
  // the target.
  EXPECT_EQ(year_message, datum_error_of([&] { format_iso8601_time(far); }));
}

TEST(PseudoTimeArithTest, AddAndSubtract) {
  const datum_t epoch = make_time(0, "+01:00");
  // Addition accepts the time on either side, and the sum keeps that time's zone. The sum is
  // rounded to milliseconds, so 0.0008 becomes 0.001.
  for (const datum_t &sum : {add_to_time(epoch, datum_t(0.0008)), add_to_time(datum_t(0.0008), epoch)}) {
    EXPECT_EQ(0.001, time_to_epoch_time(sum));
    EXPECT_EQ("+01:00", zone_text(sum));
  }
  EXPECT_EQ(-10.5, time_to_epoch_time(add_to_time(make_time(10, "Z"), datum_t(-20.5))));

  // Time minus time yields a plain number of seconds. Only the instants count: the zones differ
  // here, and further down the same instant at +08:00 and -08:00 gives 0.
  EXPECT_EQ(0.667, subtract_from_time(make_time(1.001, "Z"), make_time(0.334, "+08:00")).as_num());
  EXPECT_EQ(-0.667, subtract_from_time(make_time(0.334, "+08:00"), make_time(1.001, "Z")).as_num());
  EXPECT_EQ(0, subtract_from_time(make_time(5, "+08:00"), make_time(5, "-08:00")).as_num());
  // Time minus number yields a time again, in the zone of the left operand, so the kind of the
  // second operand decides the kind of the result.
  datum_t day_before = subtract_from_time(make_time(2 * 86400 + 0.5, "+05:00"), datum_t(86400.0));
  EXPECT_EQ(86400.5, time_to_epoch_time(day_before));
  EXPECT_EQ("+05:00", zone_text(day_before));
  // Subtracting -0.0006 from 1 gives 1.0006, which rounds up to 1.001.
  EXPECT_EQ(1.001, time_to_epoch_time(subtract_from_time(make_time(1, "Z"), datum_t(-0.0006))));

  EXPECT_EQ("Expected type NUMBER but found STRING.", datum_error_of([&] { add_to_time(epoch, datum_t("1")); }));
  EXPECT_EQ("Expected type NUMBER but found NULL.",
            datum_error_of([&] { add_to_time(datum_t::null(), epoch); }, ql::base_exc_t::NON_EXISTENCE));
  EXPECT_EQ("Expected type NUMBER but found STRING.", datum_error_of([&] { subtract_from_time(epoch, datum_t("1")); }));
  // The other operand has to be as large as 1e305 for the sum to pass the largest double. A small
  // one such as 1 would be lost in rounding and leave the sum finite.
  const double max = std::numeric_limits<double>::max();
  EXPECT_EQ("Non-finite number: inf", datum_error_of([&] { add_to_time(make_time(1e305, "Z"), datum_t(max)); }));
  EXPECT_EQ("Non-finite number: -inf",
            datum_error_of([&] { subtract_from_time(make_time(-1e305, "Z"), datum_t(max)); }));
}

TEST(PseudoTimeArithTest, WithTimeZone) {
  const datum_t t = make_time(1.5, "+00:00");
  // Each pair holds the offset as given and the form in which it is stored. "+20:00" belongs here
  // because with_time_zone checks the text of an offset, not whether the calendar accepts it.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"Z", "+00:00"}, {"+01:00", "+01:00"}, {"+0100", "+01:00"}, {"-05", "-05:00"}, {"+20:00", "+20:00"},
  };
  for (const auto &c : cases) {
    datum_t moved = with_time_zone(t, datum_t(c.first));
    // Changing the zone must leave the instant alone; only the local reading of it moves.
    EXPECT_EQ(1.5, time_to_epoch_time(moved)) << c.first;
    EXPECT_EQ(c.second, zone_text(moved)) << c.first;
  }
  // An offset the library refuses is kept, and fails where the library is asked.
  EXPECT_EQ("Error in time logic: Offset out of range: 20:00:00.",
            datum_error_of([&] { format_iso8601_time(with_time_zone(t, datum_t("+20:00"))); }));
  // Malformed text, unlike an offset that is merely too large, is refused at once by
  // with_time_zone.
  EXPECT_EQ("`-00:00` is not a valid time offset.", datum_error_of([&] { with_time_zone(t, datum_t("-00:00")); }));
  EXPECT_EQ("Minutes out of range in `+01:60`.", datum_error_of([&] { with_time_zone(t, datum_t("+01:60")); }));
  EXPECT_EQ("Expected type STRING but found NUMBER.", datum_error_of([&] { with_time_zone(t, datum_t(1.0)); }));
}

TEST(PseudoTimeArithTest, SanityChecks) {
  const datum_t number(1.0);
  const datum_t t = make_time(0, "Z");
  // Each entry pairs a call that breaks a precondition with the condition quoted in the failure.
  // With two numbers, add_to_time complains about its second argument, because a first argument
  // that is not a time means the second must be one. The lambdas capture by reference, so `number`
  // and `t` have to outlive this vector.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { add_to_time(number, number); }, "y.is_ptype(time_string)"},
      {[&] { subtract_from_time(number, t); }, "time.is_ptype(time_string)"},
      {[&] { with_time_zone(number, datum_t("Z")); }, "t.is_ptype(time_string)"},
  };
  for (const auto &c : cases) {
    try {
      c.first();
      ADD_FAILURE() << "no sanity failure for " << c.second;
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      // Only the start of the message is compared, up to the backquote that opens the source
      // location, so moving the checked code does not break the test.
      EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [" + c.second + "] at `")) << e.what();
    }
  }
}

TEST(PseudoTimeArithTest, CalendarFieldsAndTheDay) {
  // The fields are those of the local date and time in the zone `tz`, while start_of_day is the
  // epoch time at which that local day began. In each row, start_of_day equals epoch_time minus
  // seconds_into_day.
  struct case_t {
    double epoch_time;
    const char *tz;
    // YEAR, MONTH, DAY, DAY_OF_WEEK, DAY_OF_YEAR, HOURS, MINUTES, SECONDS.
    std::vector<double> fields;
    double seconds_into_day;
    double start_of_day;
  };
  // Epoch 0 at -05:00 is 19:00 on 1969-12-31, so 19 * 3600 = 68400 seconds of that day have passed
  // and it began at -68400. Times before the epoch must round the day downwards: -0.5 lies 86399.5
  // seconds into the day that began at -86400. Weekdays run from 1 for Monday to 7 for Sunday.
  const std::vector<case_t> cases = {
      {0, "-05:00", {1969, 12, 31, 3, 365, 19, 0, 0}, 68400, -68400},
      {-0.5, "+00:00", {1969, 12, 31, 3, 365, 23, 59, 59.5}, 86399.5, -86400},
      {0, "-05:30", {1969, 12, 31, 3, 365, 18, 30, 0}, 66600, -66600},
      {1360924245.123, "+01:00", {2013, 2, 15, 5, 46, 11, 30, 45.123}, 41445.123, 1360882800},
      // A Sunday, a Monday, and the last day of a leap year.
      {1361059200, "+00:00", {2013, 2, 17, 7, 48, 0, 0, 0}, 0, 1361059200},
      {1361145600.25, "+00:00", {2013, 2, 18, 1, 49, 0, 0, 0.25}, 0.25, 1361145600},
      {1356998399.999, "+00:00", {2012, 12, 31, 1, 366, 23, 59, 59.999}, 86399.999, 1356912000},
      // The ends of the calendar.
      {first_second, "+00:00", {1400, 1, 1, 3, 1, 0, 0, 0}, 0, first_second},
      {year_10000 - 3600, "+02:00", {10000, 1, 1, 6, 1, 1, 0, 0}, 3600, year_10000 - 7200},
      {year_10000 + 365 * 86400 + 0.5, "+00:00", {10000, 12, 31, 7, 366, 0, 0, 0.5}, 0.5, year_10000 + 365 * 86400},
      {year_10000 + 366 * 86400 - 0.001,
       "+14:00",
       {10001, 1, 1, 1, 1, 13, 59, 59.999},
       50399.999,
       year_10000 + 366 * 86400 - 14 * 3600},
  };
  const recording_target_t target;
  for (const case_t &c : cases) {
    const datum_t t = make_time(c.epoch_time, c.tz);
    // A listed year above 10000 marks a row that must fail. The last millisecond of year 10000 in
    // UTC, moved by +14:00, reads 13:59:59.999 on 10001-01-01, so the instant is in range and the
    // local date is not.
    if (c.fields[0] > 10000) {
      // The local date is beyond the calendar.
      EXPECT_EQ(year_message, datum_error_of([&] { time_component(t, YEAR); }));
      EXPECT_EQ(year_message, datum_error_of([&] { seconds_into_day(t); }));
      // start_of_day is given a target and reports its failure through it, unlike the two calls
      // before it.
      EXPECT_EQ(year_message, target_failure_of([&] { start_of_day(t, &target); }));
      continue;
    }
    // The code doubles as the index into `fields`, so the enum values must run without gaps from 0
    // in the order listed in the struct. Reordering the enum means reordering every row.
    for (int code = YEAR; code <= SECONDS; ++code) {
      // Seconds carry a fraction such as 45.123, so the comparison allows a few units in the last
      // place instead of demanding identical bits.
      EXPECT_DOUBLE_EQ(c.fields[code], time_component(t, static_cast<time_component_t>(code)))
          << c.epoch_time << " " << c.tz << " field " << code;
    }
    EXPECT_EQ(c.seconds_into_day, seconds_into_day(t).as_num()) << c.epoch_time << " " << c.tz;
    datum_t midnight = start_of_day(t, &target);
    EXPECT_EQ(c.start_of_day, time_to_epoch_time(midnight)) << c.epoch_time << " " << c.tz;
    // The start of the day keeps the zone of the time it was taken from.
    EXPECT_EQ(c.tz, zone_text(midnight));
  }
}

TEST(PseudoTimeArithTest, CalendarFailures) {
  const recording_target_t target;
  struct case_t {
    double epoch_time;
    const char *tz;
    std::string message;
  };
  // The first two rows straddle the lower end of the calendar: one is a millisecond too early in
  // UTC, the other is exactly the first instant but reads 23:00 on 1399-12-31 at -01:00. The
  // offset rows show the limit from just above, +14:01 against the +14:00 accepted in the previous
  // test.
  const std::vector<case_t> cases = {
      {first_second - 0.001, "+00:00", year_message},
      // The UTC date is in 1400 and the local one in 1399.
      {first_second, "-01:00", year_message},
      {1e300, "+00:00", year_message},
      {0, "+14:01", "Error in time logic: Offset out of range: 14:01:00."},
      {0, "+24:00", "Error in time logic: Offset out of range: 24:00:00."},
  };
  for (const case_t &c : cases) {
    const datum_t t = make_time(c.epoch_time, c.tz);
    // Only the fields that depend on the date are asked for; HOURS, MINUTES and SECONDS are left
    // out of this list.
    for (time_component_t code : {YEAR, MONTH, DAY, DAY_OF_WEEK, DAY_OF_YEAR}) {
      EXPECT_EQ(c.message, datum_error_of([&] { time_component(t, code); })) << c.epoch_time << " " << code;
    }
    EXPECT_EQ(c.message, datum_error_of([&] { seconds_into_day(t); })) << c.epoch_time;
    EXPECT_EQ(c.message, target_failure_of([&] { start_of_day(t, &target); })) << c.epoch_time;
  }

  // The valid codes are 0 to 7, so 8 is the first value past SECONDS.
  EXPECT_TRUE(test_support::stops_with([] { time_component(make_time(0, "Z"), static_cast<time_component_t>(8)); },
                                       "Unreachable code: "));
}

TEST(PseudoTimeArithTest, CurrentTime) {
  // Whole seconds and nanoseconds are joined into one double, the unit that time_to_epoch_time
  // returns.
  auto seconds_of = [](const timespec &ts) { return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9; };
  double before = seconds_of(read_realtime_clock());
  datum_t now = current_time();
  double after = seconds_of(read_realtime_clock());
  double epoch_time = time_to_epoch_time(now);
  // The clock readings before and after bracket the call. The millisecond of slack is needed
  // because current_time rounds: a reading of 10.0004 may come back as 10.000, which is earlier
  // than `before`.
  EXPECT_LE(before - 0.001, epoch_time);
  EXPECT_GE(after + 0.001, epoch_time);
  // Rounding to three decimals again must change nothing, which shows that the value already was a
  // whole number of milliseconds.
  EXPECT_EQ(std::round(epoch_time * 1000) / 1000, epoch_time);
  EXPECT_EQ("+00:00", zone_text(now));
}

}  // namespace pseudo_time_arith_test
}  // namespace
}  // namespace pseudo
