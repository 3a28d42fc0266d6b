// ISO 8601 text of TIME values: the normal forms of dates, times and zones with every refusal, parsing through the
// date library with its errors, and printing, including the ends of the calendar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datum/pseudo_time.hpp"
#include "datum/pseudo_time_internal.hpp"
#include "datum/pseudo_time_test_util.hpp"

namespace pseudo {
namespace {
namespace pseudo_time_iso8601_test {

using ql::datum_t;
using test_support::datum_error_of;
using test_support::recording_target_t;
using test_support::target_failure_of;
using test_support::unchecked_object;

// Expected message for a piece of text that ends before its required characters. The wording lists
// the zone forms even when the short piece is a date or a time, and `s` is just the piece being
// read: `2013-W0` is quoted whole, but `2013-02-15T1` is reported as `1`, the part after the T.
std::string too_short(const std::string &s) {
  return "Invalid time zone string `" + s +
         "`. Valid time zones are `+hh:mm`, `-hh:mm`, `+hhmm`, `-hhmm`, `+hh`, `-hh` and `Z`.";
}

// Week dates pass normalisation, as the WEEK rows of NormalForms show, so this refusal comes from
// parsing. It is not an error of the date library and so has no `Error in time logic: ` prefix.
const std::string week_message =
    "Due to limitations in the boost time library we use for parsing, we cannot support ISO week dates right now.  "
    "Sorry about that!  Please use years, calendar dates, or ordinal dates instead.";
// Expected when neither the text nor the default gives a zone. Normalisation accepts such a text
// and returns a form with nothing after the milliseconds, so the refusal belongs to parsing.
const std::string no_zone_message = "ISO 8601 string has no time zone, and no default time zone was provided.";
// The date library's year error with the prefix and the full stop that with_time_logic_guard puts
// around it. Printing has a separate message for the year 10000, which this range still includes.
const std::string year_message = "Error in time logic: Year is out of valid range: 1400..10000.";

// 1400-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
const double first_second = -17987443200;
// The first second after the year 9999. The library's calendar still holds it, so cases on both
// sides are written as offsets from it, such as `year_10000 - 0.001` for the last millisecond of
// 9999.
const double year_10000 = 253402300800;

// Normalising fills in what a text leaves out: a missing month or day becomes 01, a missing
// weekday 1 and missing time fields 00. An ordinal date keeps its day number and a week date its
// week; neither is turned into a month and a day at this step.
TEST(PseudoTimeIso8601Test, NormalForms) {
  struct case_t {
    const char *text;
    // Empty means no default. The spelling of a default matters later on: `+0100` without its
    // colon is kept here, and the library then reads it as 100 hours, which
    // ParseFailuresGoThroughTheRequestingTerm expects to fail.
    const char *default_tz;
    // Fractions come out with three digits: short ones are padded, `.1` to `.100`, and long ones
    // are cut, so `.1239` gives `.123`. make_time rounds instead, so rounding here would change
    // the parsed value to .124.
    const char *normal;
    iso_date_kind_t kind;
  };
  const std::vector<case_t> cases = {
      {"2013", "Z", "2013-01-01T00:00:00.000Z", iso_date_kind_t::CALENDAR},
      {"2013-02", "", "2013-02-01T00:00:00.000", iso_date_kind_t::CALENDAR},
      {"2013-02-15", "+0100", "2013-02-15T00:00:00.000+0100", iso_date_kind_t::CALENDAR},
      {"20130215", "", "2013-02-15T00:00:00.000", iso_date_kind_t::CALENDAR},
      {"2013-046", "", "2013-046T00:00:00.000", iso_date_kind_t::ORDINAL},
      {"2013046", "", "2013-046T00:00:00.000", iso_date_kind_t::ORDINAL},
      {"2013-W07", "", "2013-W07-1T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013W07", "", "2013-W07-1T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013-W07-3", "", "2013-W07-3T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013W073", "", "2013-W07-3T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013W07-3", "", "2013-W07-3T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013-W073", "", "2013-W07-3T00:00:00.000", iso_date_kind_t::WEEK},
      {"2013-02-15T10", "", "2013-02-15T10:00:00.000", iso_date_kind_t::CALENDAR},
      {"2013-02-15T1030", "", "2013-02-15T10:30:00.000", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30", "", "2013-02-15T10:30:00.000", iso_date_kind_t::CALENDAR},
      {"2013-02-15T103045", "", "2013-02-15T10:30:45.000", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45.1", "", "2013-02-15T10:30:45.100", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45.1239", "", "2013-02-15T10:30:45.123", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45.123456789", "", "2013-02-15T10:30:45.123", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45.", "", "2013-02-15T10:30:45.000", iso_date_kind_t::CALENDAR},
      // Fields are only required to have their digits; their ranges are the library's business.
      {"2013-02-15T99:99:99", "", "2013-02-15T99:99:99.000", iso_date_kind_t::CALENDAR},
      // A zone in the text is normalised; the default is used unchanged, and only without one.
      {"2013-02-15T10:30:45Z", "+0100", "2013-02-15T10:30:45.000+00:00", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45+0100", "", "2013-02-15T10:30:45.000+01:00", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45-05", "", "2013-02-15T10:30:45.000-05:00", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45.5-05:30", "", "2013-02-15T10:30:45.500-05:30", iso_date_kind_t::CALENDAR},
      {"2013-02-15T10:30:45", "+0100", "2013-02-15T10:30:45.000+0100", iso_date_kind_t::CALENDAR},
      {"2013-046T10Z", "", "2013-046T10:00:00.000+00:00", iso_date_kind_t::ORDINAL},
  };
  for (const case_t &c : cases) {
    // Reset for each case, so that a call which fails to write the kind cannot pass on the value
    // left by the case before.
    iso_date_kind_t kind = iso_date_kind_t::UNSET;
    EXPECT_EQ(c.normal, normalize_iso8601(c.text, c.default_tz, &kind)) << c.text;
    EXPECT_EQ(c.kind, kind) << c.text;
  }
}

TEST(PseudoTimeIso8601Test, RefusedTexts) {
  // The quoted text is the part being read when the fault is found, so `2013-02-15T10:30:45-00:00`
  // is reported as `-00:00` alone. Decimals past the third are dropped from the normal form but
  // must still be digits, hence the refusal of `10:30:45.1234a`. Hyphens are counted before
  // leftovers are looked for: `2013-0466` is refused for its single hyphen, not for its extra
  // digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2013-0215", "Date string `2013-0215` must have 0 or 2 hyphens."},
      {"201302-15", "Date string `201302-15` must have 0 or 2 hyphens."},
      {"201302", too_short("201302")},
      {"201", too_short("201")},
      {"", too_short("")},
      {"2013-", too_short("2013-")},
      {"2013-W0", too_short("2013-W0")},
      {"+2013", "Invalid date string `+2013` (got `+` but expected a digit)."},
      {"201a-01-01", "Invalid date string `201a-01-01` (got `a` but expected a digit)."},
      {"2013-Wx7", "Invalid date string `2013-Wx7` (got `x` but expected a digit)."},
      {"2013-02-15x", "Garbage characters `x` at end of date string `2013-02-15x`."},
      {"2013-W07-31", "Garbage characters `1` at end of date string `2013-W07-31`."},
      {"2013-0466", "Date string `2013-0466` must have 0 or 2 hyphens."},
      // Only an upper-case T separates date and time, and a date alone carries no zone.
      {"2013-01-01Z", "Garbage characters `Z` at end of date string `2013-01-01Z`."},
      {"2013-02-15t10", "Garbage characters `t10` at end of date string `2013-02-15t10`."},
      {"2013-02-15T", too_short("")},
      {"2013-02-15T1", too_short("1")},
      {"2013-02-15T10:3045", "Time string `10:3045` must have 0 or 2 colons."},
      {"2013-02-15T1030:45", "Time string `1030:45` must have 0 or 2 colons."},
      {"2013-02-15T10:30:45,5", "Garbage characters `,5` at end of time string `10:30:45,5`."},
      {"2013-02-15T10:30:45.12a", "Invalid date string `10:30:45.12a` (got `a` but expected a digit)."},
      {"2013-02-15T10:30:45.1234a", "Invalid date string `10:30:45.1234a` (got `a` but expected a digit)."},
      {"2013-02-15T10:30:45z", "Garbage characters `z` at end of time string `10:30:45z`."},
      {"2013-02-15T10:30:45+25:00", "Hours out of range in `+25:00`."},
      {"2013-02-15T10:30:45-00:00", "`-00:00` is not a valid time offset."},
      {"2013-02-15T10:30:45+05:30:00", "Garbage characters `:00` at end of timezone string `+05:30:00`."},
      // The zone starts at the first "-" after the T, before any "+" or "Z".
      {"2013-02-15T10:30:45Z-05", "Garbage characters `Z` at end of time string `10:30:45Z`."},
  };
  const recording_target_t target;
  for (const auto &c : cases) {
    iso_date_kind_t kind = iso_date_kind_t::UNSET;
    // A default zone is given, so a missing zone cannot be what makes a case fail. These messages
    // carry no `Error in time logic: ` prefix, since they come from the checks on the text and not
    // from the date library.
    EXPECT_EQ(c.second, datum_error_of([&] { normalize_iso8601(c.first, "Z", &kind); })) << c.first;
    // Parsing reports the same text through the requesting term.
    EXPECT_EQ(c.second, target_failure_of([&] { parse_iso8601_time(c.first, "Z", &target); })) << c.first;
  }
}

TEST(PseudoTimeIso8601Test, Parse) {
  struct case_t {
    const char *text;
    const char *default_tz;
    // Seconds in UTC, so the offset is subtracted: 10:30:45.123 at `+01:00` is 3600 less than the
    // same text with `Z`, and at `-05:30` it is 19800 more. The comparison is exact, without a
    // tolerance, so the conversion has to land on the same double as the literal.
    double epoch_time;
    const char *timezone;
  };
  // Some rows run over instead of failing. Hour 24 of 2013-02-15 lands on the 16th at 00:30:45,
  // which is 86400 + 1845 seconds after the midnight that began the 15th. Day 366 of 2013, a year
  // of 365 days, is 2014-01-01. `9999-12-31T23:00:00-05:00` is 04:00 UTC on the next day, four
  // hours into the year 10000.
  const std::vector<case_t> cases = {
      {"2013-02-15T10:30:45.123Z", "", 1360924245.123, "+00:00"},
      {"2013-02-15T10:30:45.123+0100", "", 1360920645.123, "+01:00"},
      {"2013-02-15T10:30:45.123+01", "", 1360920645.123, "+01:00"},
      {"2013-02-15T10:30:45.123-05:30", "", 1360944045.123, "-05:30"},
      {"2013-02-15T10:30:45.1239Z", "", 1360924245.123, "+00:00"},
      {"2013-02-15T10:30:45.123", "+01:00", 1360920645.123, "+01:00"},
      {"2013-02-15T10:30:45.123", "Z", 1360924245.123, "+00:00"},
      {"2013-02-15T10:30:45.123", "-05:30", 1360944045.123, "-05:30"},
      // The library reads default zones of its own forms.
      {"2013-02-15T10:30:45.123", "+1", 1360920645.123, "+01:00"},
      {"2013-02-15", "Z", 1360886400, "+00:00"},
      {"2013", "Z", 1356998400, "+00:00"},
      {"2013-02", "Z", 1359676800, "+00:00"},
      {"20130215", "Z", 1360886400, "+00:00"},
      {"2013-046", "Z", 1360886400, "+00:00"},
      {"2013046", "Z", 1360886400, "+00:00"},
      {"2013-046T10:30:45.123+01:00", "", 1360920645.123, "+01:00"},
      {"2012-02-29T00:00:00Z", "", 1330473600, "+00:00"},
      // Field values beyond their usual ranges are the library parser's to take.
      {"2013-02-15T24:30:45Z", "", 1360974645, "+00:00"},
      {"2013-366T00:00:00Z", "", 1388534400, "+00:00"},
      // The ends of the calendar: the first day, and texts of 9999 that run over into the year 10000.
      {"1400-01-01T00:00:00Z", "", first_second, "+00:00"},
      {"1400-01-01T00:00:00-01:00", "", first_second + 3600, "-01:00"},
      {"1400-01-01T01:00:00+01:00", "", first_second, "+01:00"},
      {"9999-12-31T23:59:59.999Z", "", year_10000 - 0.001, "+00:00"},
      {"9999-12-31T24:00:00Z", "", year_10000, "+00:00"},
      {"9999-366T00:00:00Z", "", year_10000, "+00:00"},
      {"9999-12-31T23:00:00-05:00", "", year_10000 + 4 * 3600, "-05:00"},
      {"9999-12-31T24:00:00", "+01:00", year_10000 - 3600, "+01:00"},
  };
  const recording_target_t target;
  for (const case_t &c : cases) {
    datum_t t;
    try {
      t = parse_iso8601_time(c.text, c.default_tz, &target);
    } catch (const test_support::target_failure_t &f) {
      // Records the failure and goes on with the next case. `t` was not assigned, so the
      // comparisons below have to be skipped.
      ADD_FAILURE() << c.text << ": " << f.message;
      continue;
    }
    EXPECT_EQ(c.epoch_time, time_to_epoch_time(t)) << c.text;
    EXPECT_EQ(c.timezone, time_zone_of(t).as_str().to_std()) << c.text;
  }
}

TEST(PseudoTimeIso8601Test, ParseFailuresGoThroughTheRequestingTerm) {
  struct case_t {
    const char *text;
    const char *default_tz;
    std::string message;
  };
  // The library's zone limits are narrower than those of the zone text check: `+15:00` passes the
  // hour check that stops `+25:00` and fails afterwards. The year is reported before the month, as
  // `1000-13-01` shows. Day 367 is refused although day 366 of a 365-day year runs over into the
  // next one.
  const std::vector<case_t> cases = {
      {"2013-02-15T10:30:45", "", no_zone_message},
      {"2013-02-15", "", no_zone_message},
      {"2013-W07", "Z", week_message},
      {"2013W073", "Z", week_message},
      {"2013-W07-3", "Z", week_message},
      // The kind of date is looked at before the year.
      {"1399-W07", "Z", week_message},
      {"2013-02-30T00:00:00Z", "", "Error in time logic: Day of month is not valid for year."},
      {"2013-02-29", "Z", "Error in time logic: Day of month is not valid for year."},
      {"9999-02-29", "Z", "Error in time logic: Day of month is not valid for year."},
      {"2013-02-15T10:30:45+15:00", "", "Error in time logic: Offset out of range: 15:00:00."},
      {"2013-02-15T10:30:45-12:01", "", "Error in time logic: Offset out of range: -12:01:00."},
      {"2013-02-15T10:30:45", "+0100", "Error in time logic: Offset out of range: 100:00:00."},
      {"2013-13-01", "Z", "Error in time logic: Month number is out of range 1..12."},
      {"2013-00-01", "Z", "Error in time logic: Month number is out of range 1..12."},
      {"2013-01-00", "Z", "Error in time logic: Day of month value is out of range 1..31."},
      {"2013-01-32", "Z", "Error in time logic: Day of month value is out of range 1..31."},
      {"1399-12-31T23:59:59Z", "", year_message},
      // The UTC date is in 1399.
      {"1400-01-01T00:59:59.999+01:00", "", year_message},
      {"0000", "Z", year_message},
      {"1000-13-01", "Z", year_message},
      {"2013-02-15T10:30:45", "EST", "Invalid ISO 8601 timezone: `EST+00`."},
      {"2013-02-15T10:30:45", "EST+05", "Invalid ISO 8601 timezone: `EST+05`."},
      // Errors the library raises beyond the usual ones still fail the query, never the server.
      {"2013-000", "Z", "Error in time logic: Day of year value is out of range 1..366."},
      {"2013-367", "Z", "Error in time logic: Day of year value is out of range 1..366."},
      {"2013-02-15T10:30:45", "!!",
       "Error in time logic: bad lexical cast: source type value could not be interpreted as target."},
      {"2013-02-15T10:30:45", "+01:00junk", "Error in time logic: Could not parse DST begin time."},
  };
  const recording_target_t target;
  for (const case_t &c : cases) {
    EXPECT_EQ(c.message, target_failure_of([&] { parse_iso8601_time(c.text, c.default_tz, &target); })) << c.text;
  }
}

TEST(PseudoTimeIso8601Test, Format) {
  struct case_t {
    double epoch_time;
    const char *timezone;
    const char *text;
  };
  // The fraction is printed only when it is not zero, and then with three digits: 0.01 gives
  // `.010`, while 0 gives none. Times before the epoch count back into the previous day, so -0.5
  // is 23:59:59.500 on 1969-12-31.
  const std::vector<case_t> cases = {
      {1360924245.123, "+01:00", "2013-02-15T11:30:45.123+01:00"},
      {0, "+00:00", "1970-01-01T00:00:00+00:00"},
      {-0.5, "+00:00", "1969-12-31T23:59:59.500+00:00"},
      {0.001, "-05:30", "1969-12-31T18:30:00.001-05:30"},
      {0.01, "+14:00", "1970-01-01T14:00:00.010+14:00"},
      {0, "-12:00", "1969-12-31T12:00:00-12:00"},
      {first_second, "+00:00", "1400-01-01T00:00:00+00:00"},
      {year_10000 - 0.001, "+00:00", "9999-12-31T23:59:59.999+00:00"},
      // A UTC date still in 9999 whose local date is in the year 10000 prints with five digits.
      {year_10000 - 3600, "+02:00", "10000-01-01T01:00:00+02:00"},
      {year_10000 - 3599.5, "+02:00", "10000-01-01T01:00:00.500+02:00"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.text, format_iso8601_time(make_time(c.epoch_time, c.timezone))) << c.epoch_time;
  }
  // make_time always supplies a zone, so an object without one has to be built unchecked. It
  // prints its UTC date and time with nothing where the zone would stand.
  datum_t zoneless = unchecked_object({{"$quql_type$", datum_t(time_string)}, {"epoch_time", datum_t(0.25)}});
  EXPECT_EQ("1970-01-01T00:00:00.250", format_iso8601_time(zoneless));

  // Printed text reads back as the same time.
  const recording_target_t target;
  // This holds for texts already in the printed layout, with a colon in the zone and a non-zero
  // fraction of three digits. Another spelling of the same moment, such as a zone of `+0100`,
  // would come back changed.
  for (const char *text :
       {"2013-02-15T11:30:45.123+01:00", "1969-12-31T18:30:00.001-05:30", "9999-12-31T23:59:59.999+12:00"}) {
    EXPECT_EQ(text, format_iso8601_time(parse_iso8601_time(text, "", &target)));
  }
}

// Printing is given no requesting term, so its failures are plain datum errors, where those of
// parsing go through the target. The messages come from the printing step, not from the object
// check inside make_time: `+14:01` is a valid zone for a TIME object.
TEST(PseudoTimeIso8601Test, FormatFailuresAreDatumErrors) {
  struct case_t {
    double epoch_time;
    const char *timezone;
    std::string message;
  };
  // The upper end has two stages. The library can hold the year 10000, but printing refuses it for
  // all of its 366 days, as it is a leap year; at `year_10000 + 366 * 86400` the year is 10001 and
  // the library itself refuses. With `-05:00` the first moment of 10000 is still 19:00 on
  // 9999-12-31 locally, and is refused all the same.
  const std::vector<case_t> cases = {
      // The UTC year decides.
      {year_10000, "+00:00", "Year `10000` out of valid ISO 8601 range [0, 9999]."},
      {year_10000, "-05:00", "Year `10000` out of valid ISO 8601 range [0, 9999]."},
      {year_10000 + 366 * 86400 - 0.001, "+00:00", "Year `10000` out of valid ISO 8601 range [0, 9999]."},
      {year_10000 + 366 * 86400, "+00:00", year_message},
      {first_second - 0.001, "+00:00", year_message},
      // The UTC date is in 1400 and the local one in 1399.
      {first_second, "-01:00", year_message},
      {1e300, "+00:00", year_message},
      {-1e300, "+00:00", year_message},
      {0, "+14:01", "Error in time logic: Offset out of range: 14:01:00."},
      {0, "+24:00", "Error in time logic: Offset out of range: 24:00:00."},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.message, datum_error_of([&] { format_iso8601_time(make_time(c.epoch_time, c.timezone)); }))
        << c.epoch_time;
  }
}

}  // namespace pseudo_time_iso8601_test
}  // namespace
}  // namespace pseudo
