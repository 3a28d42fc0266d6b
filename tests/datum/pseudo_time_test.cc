// The TIME pseudo-type: rounding, the check and normalisation of TIME objects, zone texts, comparison and keys, the
// bridge to library times and the guard over the date library's errors.

#include "datum/pseudo_time.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datum/pseudo_time_internal.hpp"
#include "datum/pseudo_time_test_util.hpp"
#include "query/datum_test_util.hpp"

namespace pseudo {
namespace {
namespace pseudo_time_test {

using ql::datum_t;
using test_support::datum_error_of;
using test_support::parse_json;
using test_support::recording_target_t;
using test_support::target_failure_of;
using test_support::unchecked_object;

// Fields as a test lists them. The same list goes to unchecked_object for the printout in an
// expected message and to checked_object for the call under test.
typedef std::vector<std::pair<std::string, datum_t>> pairs_t;

const datum_t time_type(time_string);

// An object of the pairs, built with the pseudo-type step.
datum_t checked_object(const pairs_t &pairs) {
  // The map sorts by key, so the order in which a case lists its fields does not reach the check.
  std::map<datum_string_t, datum_t> map;
  for (const auto &pair : pairs) {
    // emplace keeps the first entry of a repeated key and drops later ones without an error, so
    // duplicate fields cannot be tested through this helper.
    map.emplace(datum_string_t(pair.first), pair.second);
  }
  // Building the datum from the map is where a TIME object is checked and normalised. A bad object
  // throws here, and no datum is returned.
  return datum_t(std::move(map));
}

TEST(PseudoTimeTest, MakeTimeRoundsToMillisecondsHalvesAwayFromZero) {
  // 10.0625 and -0.0625 are exact in binary, so in milliseconds they are true ties, 10062.5 and
  // -62.5, and go to 10063 and -63. 0.00049 is under half a millisecond and becomes 0, and 1e15
  // shows that a large whole number of seconds is left alone.
  const std::vector<std::pair<double, double>> cases = {
      {10.0625, 10.063}, {-0.0625, -0.063}, {0.0005, 0.001}, {-0.0005, -0.001}, {1.0004, 1.0},
      {0.00049, 0.0},    {-2.5, -2.5},      {1e15, 1e15},    {12.3456, 12.346},
  };
  for (const auto &c : cases) {
    datum_t t = make_time(c.first, "Z");
    EXPECT_EQ(c.second, time_to_epoch_time(t)) << c.first;
    EXPECT_EQ("+00:00", time_zone_of(t).as_str().to_std());
  }
  // Infinity is refused as a number, so the message lacks the `Invalid time object constructed`
  // heading and the printout that a bad zone gets.
  EXPECT_EQ("Non-finite number: inf", datum_error_of([] { make_time(std::numeric_limits<double>::infinity(), "Z"); }));
  // The message ends with a printout of the rejected object, its zone still as the caller wrote
  // it. The expected object is built unchecked, because the checked way would throw the very error
  // being described.
  EXPECT_EQ(
      "Invalid time object constructed (invalid timezone string `\"+25\"`):\n" +
          unchecked_object({{"$quql_type$", time_type}, {"epoch_time", datum_t(1.0)}, {"timezone", datum_t("+25")}})
              .trunc_print(),
      datum_error_of([] { make_time(1.0, "+25"); }));
}

TEST(PseudoTimeTest, ClientObjectsAreNormalisedInPlace) {
  struct case_t {
    const char *json;
    double epoch_time;
    const char *timezone;
  };
  // The last row gives its keys in another order and rounds -0.0004 to zero; a negative zero would
  // pass too, since the two zeros compare equal. Its zone `-23:59` is valid in a TIME object
  // although it lies outside the offsets the date library takes, as TimeToLocalDateTime shows for
  // `-12:01`.
  const std::vector<case_t> cases = {
      {R"({"$quql_type$": "TIME", "epoch_time": 10, "timezone": "+0530"})", 10, "+05:30"},
      {R"({"$quql_type$": "TIME", "epoch_time": 10, "timezone": "+05"})", 10, "+05:00"},
      {R"({"$quql_type$": "TIME", "epoch_time": 10.0625, "timezone": "Z"})", 10.063, "+00:00"},
      {R"({"timezone": "-23:59", "epoch_time": -0.0004, "$quql_type$": "TIME"})", 0, "-23:59"},
  };
  for (const case_t &c : cases) {
    datum_t t = parse_json(c.json);
    EXPECT_EQ(3u, t.obj_size()) << c.json;
    EXPECT_EQ(c.epoch_time, t.get_field("epoch_time").as_num()) << c.json;
    EXPECT_EQ(c.timezone, t.get_field("timezone").as_str().to_std()) << c.json;
  }
}

TEST(PseudoTimeTest, InvalidTimeObjectsReportTheFirstProblemInKeyOrder) {
  struct case_t {
    pairs_t pairs;
    std::string problem;
  };
  // In key order `$quql_type$` comes first, then `a`, `epoch_time`, `foo`, `timezone` and `zone`.
  // A stray `a` is therefore reported before a bad epoch, but a stray `foo` after it. With both
  // required fields absent, the epoch is the one named.
  const std::vector<case_t> cases = {
      {{{"$quql_type$", time_type},
        {"epoch_time", datum_t(0.0)},
        {"timezone", datum_t("+00:00")},
        {"foo", datum_t(1.0)}},
       "unrecognized field `foo`"},
      {{{"$quql_type$", time_type}}, "no field `epoch_time`"},
      {{{"$quql_type$", time_type}, {"timezone", datum_t("+00:00")}}, "no field `epoch_time`"},
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}}, "no field `timezone`"},
      // The epoch comes before the zone in key order, and before a stray key after it.
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t("0")}, {"timezone", datum_t("bad")}},
       "field `epoch_time` must be a number (got `\"0\"` of type STRING)"},
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t::null()}, {"foo", datum_t(1.0)}},
       "field `epoch_time` must be a number (got `null` of type NULL)"},
      {{{"$quql_type$", time_type}, {"a", datum_t(1.0)}, {"epoch_time", datum_t("0")}}, "unrecognized field `a`"},
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}, {"timezone", datum_t(5.0)}},
       "field `timezone` must be a string (got `5` of type NUMBER)"},
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}, {"timezone", datum_t("-00:00")}},
       "invalid timezone string `\"-00:00\"`"},
      // The missing zone is only reported when the walk found nothing.
      {{{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}, {"zone", datum_t("+00:00")}},
       "unrecognized field `zone`"},
  };
  for (const case_t &c : cases) {
    // The printout shows the fields as given, before any normalisation, so it is made from the
    // same pairs without the check.
    std::string expected =
        "Invalid time object constructed (" + c.problem + "):\n" + unchecked_object(c.pairs).trunc_print();
    EXPECT_EQ(expected, datum_error_of([&] { checked_object(c.pairs); }));
  }
}

TEST(PseudoTimeTest, AcceptedZoneTexts) {
  // Hours go up to 24 and minutes up to 59, each checked by itself, so `+24:59` is accepted. A
  // minus sign with zero hours is fine as long as the minutes are not zero, as in `-00:30`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Z", "+00:00"},   {"+00", "+00:00"},    {"+0000", "+00:00"},  {"+00:00", "+00:00"}, {"+05", "+05:00"},
      {"-05", "-05:00"}, {"+0530", "+05:30"},  {"-05:30", "-05:30"}, {"+24:00", "+24:00"}, {"-2359", "-23:59"},
      {"+24", "+24:00"}, {"-00:30", "-00:30"}, {"+1959", "+19:59"},  {"+24:59", "+24:59"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, normalize_time_zone(c.first)) << c.first;
    std::string out;
    EXPECT_TRUE(tz_valid(c.first, &out)) << c.first;
    EXPECT_EQ(c.second, out);
    // The output pointer may be left out when just the verdict is wanted.
    EXPECT_TRUE(tz_valid(c.first));
  }
}

TEST(PseudoTimeTest, RefusedZoneTexts) {
  auto too_short = [](const std::string &s) {
    return "Invalid time zone string `" + s +
           "`. Valid time zones are `+hh:mm`, `-hh:mm`, `+hhmm`, `-hhmm`, `+hh`, `-hh` and `Z`.";
  };
  // The sign is looked at before the length, so an empty text is reported for its missing sign and
  // `+` for being too short. `-0099` is reported for its minutes, not as a negative zero. After
  // the hours there may be one colon and then digits must follow, which makes the `-` in `+05-30`
  // a bad digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-00", "`-00` is not a valid time offset."},
      {"-0000", "`-0000` is not a valid time offset."},
      {"-00:00", "`-00:00` is not a valid time offset."},
      {"", "Timezone `` does not start with `-` or `+`."},
      {"05:00", "Timezone `05:00` does not start with `-` or `+`."},
      {"z", "Timezone `z` does not start with `-` or `+`."},
      {"UTC", "Timezone `UTC` does not start with `-` or `+`."},
      {"+5", too_short("+5")},
      {"+", too_short("+")},
      {"+05:", too_short("+05:")},
      {"+05:3", too_short("+05:3")},
      {"+05-30", "Invalid date string `+05-30` (got `-` but expected a digit)."},
      {"+0a", "Invalid date string `+0a` (got `a` but expected a digit)."},
      {"+05:30:00", "Garbage characters `:00` at end of timezone string `+05:30:00`."},
      {"+0530x", "Garbage characters `x` at end of timezone string `+0530x`."},
      {"+25", "Hours out of range in `+25`."},
      {"+25:00", "Hours out of range in `+25:00`."},
      {"-3000", "Hours out of range in `-3000`."},
      {"+23:60", "Minutes out of range in `+23:60`."},
      {"-0099", "Minutes out of range in `-0099`."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, datum_error_of([&] { normalize_time_zone(c.first); })) << c.first;
    // A refused text must leave the caller's string as it was, so it starts with a value that no
    // zone text gives.
    std::string out = "untouched";
    EXPECT_FALSE(tz_valid(c.first, &out)) << c.first;
    EXPECT_EQ("untouched", out);
  }
}

// Two times are equal when their epochs are, so `utc` and `east` compare as 0 and also get the
// same key. Code that compares times and code that looks them up by key would disagree if just one
// of them took the zone into account.
TEST(PseudoTimeTest, ComparisonAndKeysIgnoreTheZone) {
  datum_t utc = make_time(0, "+00:00");
  datum_t east = make_time(0, "+08:00");
  datum_t later = make_time(1.5, "-03:00");
  datum_t earlier = make_time(-1, "+08:00");
  EXPECT_EQ(0, compare_times(utc, east));
  EXPECT_GT(compare_times(later, utc), 0);
  EXPECT_LT(compare_times(utc, later), 0);
  EXPECT_LT(compare_times(earlier, utc), 0);

  // The key is appended, so what the string already holds has to stay in front of it.
  std::string utc_key = "prefix:";
  append_time_key(utc, &utc_key);
  EXPECT_EQ("prefix:PTIME:N8000000000000000#0", utc_key);
  std::string east_key;
  append_time_key(east, &east_key);
  EXPECT_EQ("PTIME:N8000000000000000#0", east_key);
  std::string one_key;
  // The hex digits are the bits of the double with the sign bit flipped: 1.0 is 3ff0000000000000
  // and becomes bff0000000000000. As text this sorts after the 8000000000000000 of epoch 0, the
  // same order that compare_times gives.
  append_time_key(make_time(1, "+01:00"), &one_key);
  EXPECT_EQ("PTIME:Nbff0000000000000#1", one_key);
}

TEST(PseudoTimeTest, Accessors) {
  datum_t t = make_time(12.5, "+0530");
  EXPECT_EQ(12.5, time_to_epoch_time(t));
  EXPECT_EQ("+05:30", time_zone_of(t).as_str().to_std());
  // A missing zone reads as a null datum and is not an error. Callers that need text have to test
  // for it first.
  datum_t zoneless = unchecked_object({{"$quql_type$", time_type}, {"epoch_time", datum_t(3.0)}});
  EXPECT_EQ(datum_t::R_NULL, time_zone_of(zoneless).get_type());
}

TEST(PseudoTimeTest, SanityChecks) {
  const datum_t number(1.0);
  const datum_t t = make_time(0, "Z");
  struct case_t {
    std::function<void()> body;
    std::string condition;
  };
  // The conditions are the text of the checks themselves, parameter names included, so renaming
  // `x`, `y` or `time` in the checked functions changes what is expected here. The lambdas hold
  // `number` and `t` by reference, which works because both are declared before the table and
  // outlive it.
  const std::vector<case_t> cases = {
      {[] { sanitize_time_object(nullptr); }, "time != 0"},
      {[&] {
         // sanitize_time_object takes a pointer to a datum it may change, and `number` is const,
         // so the call gets a copy.
         datum_t copy = number;
         sanitize_time_object(&copy);
       },
       "time->is_ptype(time_string)"},
      {[&] { compare_times(number, t); }, "x.is_ptype(time_string)"},
      {[&] { compare_times(t, number); }, "y.is_ptype(time_string)"},
      {[&] { time_zone_of(number); }, "time.is_ptype(time_string)"},
  };
  for (const case_t &c : cases) {
    try {
      c.body();
      ADD_FAILURE() << "no sanity failure for " << c.condition;
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      // Just the start of the message is compared. What follows the backquote is the place of the
      // check, which would tie the test to its position in the source.
      EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [" + c.condition + "] at `")) << e.what();
    }
  }
}

TEST(PseudoTimeTest, AdvancePtimeBySeconds) {
  // 3000000000 seconds no longer fit in a signed 32-bit count, so these rows fail if the seconds
  // pass through one. 9e12 seconds are 9e18 microseconds, just below the signed 64-bit limit of
  // about 9.22e18.
  const std::vector<std::pair<double, int64_t>> cases = {
      {-0.5, -500000},
      {1.25, 1250000},
      {0.000001, 1},
      {3000000000.0, 3000000000000000},
      {-3000000000.5, -3000000000500000},
      {9e12, 9000000000000000000},
      {-9e12, -9000000000000000000},
  };
  for (const auto &c : cases) {
    boost::posix_time::ptime t = epoch_ptime;
    advance_ptime_by_seconds(&t, c.first);
    // A special value such as not-a-date-time has no usable distance from the epoch, so it is
    // ruled out before the microseconds are compared.
    EXPECT_FALSE(t.is_special()) << c.first;
    EXPECT_EQ(c.second, (t - epoch_ptime).total_microseconds()) << c.first;
  }
  boost::posix_time::ptime half_before = epoch_ptime;
  // Checks the direction with a date built from calendar fields instead of a difference: half a
  // second before the epoch is 23:59 plus 59500 milliseconds on the day before.
  advance_ptime_by_seconds(&half_before, -0.5);
  EXPECT_EQ(boost::posix_time::ptime(
                boost::gregorian::date(1969, 12, 31),
                boost::posix_time::hours(23) + boost::posix_time::minutes(59) + boost::posix_time::millisec(59500)),
            half_before);

  // Times the library cannot hold fail with the calendar's year error instead of wrapping around.
  for (double raw : {1e300, -1e300, 9.000001e12, -9.000001e12, 9223372036854775808.0}) {
    boost::posix_time::ptime t = epoch_ptime;
    try {
      advance_ptime_by_seconds(&t, raw);
      ADD_FAILURE() << "no error for " << raw;
    } catch (const boost::gregorian::bad_year &e) {
      EXPECT_STREQ("Year is out of valid range: 1400..10000", e.what());
    }
    // A refused advance must leave the time it was given unchanged, not moved part of the way.
    EXPECT_EQ(epoch_ptime, t);
  }
}

TEST(PseudoTimeTest, TimeToLocalDateTime) {
  boost::local_time::local_date_time east = time_to_local_date_time(make_time(1.5, "+14:00"));
  EXPECT_EQ(epoch_ptime + boost::posix_time::millisec(1500), east.utc_time());
  EXPECT_EQ(boost::posix_time::hours(14), east.zone()->base_utc_offset());
  EXPECT_EQ(boost::posix_time::hours(-12), time_to_local_date_time(make_time(0, "-12:00")).zone()->base_utc_offset());
  // The sign covers the minutes as well as the hours: -(5 * 60 + 30) is -330, where applying it to
  // the hours alone would give -270.
  EXPECT_EQ(boost::posix_time::minutes(-330), time_to_local_date_time(make_time(0, "-0530")).zone()->base_utc_offset());

  datum_t zoneless = unchecked_object({{"$quql_type$", time_type}, {"epoch_time", datum_t(-1.0)}});
  boost::local_time::local_date_time utc = time_to_local_date_time(zoneless);
  // Compares the zone pointers, so a time without a zone has to use the shared utc_zone itself and
  // not a new zone with the same offset.
  EXPECT_EQ(utc_zone, utc.zone());
  EXPECT_EQ(epoch_ptime - boost::posix_time::seconds(1), utc.utc_time());

  // Offsets the zone check accepts but the library refuses.
  const std::vector<std::pair<const char *, const char *>> refused = {
      {"+14:01", "Offset out of range: 14:01:00"},
      {"-12:01", "Offset out of range: -12:01:00"},
      {"+24:00", "Offset out of range: 24:00:00"},
  };
  for (const auto &c : refused) {
    // The library's bad_offset arrives here as it is. Turning it into a query error is left to
    // with_time_logic_guard, which is why the printing tests see the same text with a prefix and a
    // full stop.
    try {
      time_to_local_date_time(make_time(0, c.first));
      ADD_FAILURE() << "no error for " << c.first;
    } catch (const boost::local_time::bad_offset &e) {
      EXPECT_STREQ(c.second, e.what());
    }
  }

  // An object that skipped the check can hold any zone value, so the conversion has to refuse bad
  // ones itself. Its messages name the bare problem, without the heading and printout that
  // building an object adds.
  EXPECT_EQ("Expected type STRING but found NUMBER.", datum_error_of([&] {
              time_to_local_date_time(unchecked_object(
                  {{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}, {"timezone", datum_t(1.0)}}));
            }));
  EXPECT_EQ("Hours out of range in `+25`.", datum_error_of([&] {
              time_to_local_date_time(unchecked_object(
                  {{"$quql_type$", time_type}, {"epoch_time", datum_t(0.0)}, {"timezone", datum_t("+25")}}));
            }));
}

TEST(PseudoTimeTest, ZonesOfLibraryTimes) {
  const recording_target_t target;
  // A second minus sign in front of the minutes is dropped, so `-05:-30` becomes `-05:30`. The
  // refused `+01:-` shows the same step: its message quotes `+01:`.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"+01", "+01:00"}, {"-05:-30", "-05:30"}, {"Z+00", "+00:00"}, {"+00", "+00:00"}, {"+14", "+14:00"},
  };
  for (const auto &c : accepted) {
    EXPECT_EQ(c.second, zone_from_posix_string(c.first, &target)) << c.first;
  }
  const std::string no_zone = "ISO 8601 string has no time zone, and no default time zone was provided.";
  // `UTC+00` counts as having no zone, while `Z+00` above is a real zone of offset zero. A library
  // time with a null zone, tried at the end of this test, gives the same no-zone message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", no_zone},
      {"UTC+00", no_zone},
      {"EST+00", "Invalid ISO 8601 timezone: `EST+00`."},
      {"+01:-", "Invalid ISO 8601 timezone: `+01:`."},
      {"EST-05EDT+01,M4.1.0/02:00,M10.1.0/02:00",
       "Invalid ISO 8601 timezone: `EST-05EDT+01,M4.1.0/02:00,M10.1.0/02:00`."},
  };
  for (const auto &c : refused) {
    EXPECT_EQ(c.second, target_failure_of([&] { zone_from_posix_string(c.first, &target); })) << c.first;
  }

  boost::local_time::time_zone_ptr india(new boost::local_time::posix_time_zone("-05:30"));
  // 1234567 microseconds are 1.234567 seconds, which the TIME object holds as 1.235 after rounding
  // to milliseconds. The zone affects the stored text alone, since the time passed in is already
  // UTC.
  datum_t t = local_date_time_to_time(
      boost::local_time::local_date_time(epoch_ptime + boost::posix_time::microseconds(1234567), india), &target);
  EXPECT_EQ(1.235, time_to_epoch_time(t));
  EXPECT_EQ("-05:30", time_zone_of(t).as_str().to_std());
  EXPECT_EQ(no_zone, target_failure_of([&] {
              local_date_time_to_time(
                  boost::local_time::local_date_time(epoch_ptime, boost::local_time::time_zone_ptr()), &target);
            }));
}

TEST(PseudoTimeTest, TimeLogicGuardReportsTheDateLibraryErrors) {
  // One thrower for each kind of exception the guard is expected to translate. A new kind handled
  // there needs a row here.
  const std::vector<std::function<void()>> throwers = {
      [] { throw boost::gregorian::bad_year(); },
      [] { throw boost::gregorian::bad_month(); },
      [] { throw boost::gregorian::bad_day_of_month(); },
      [] { throw boost::gregorian::bad_weekday(); },
      [] { throw boost::local_time::bad_offset("1"); },
      [] { throw boost::local_time::bad_adjustment("2"); },
      [] { throw boost::local_time::time_label_invalid("3"); },
      [] { throw boost::local_time::dst_not_valid("4"); },
      [] { throw boost::local_time::ambiguous_result("5"); },
      [] { throw boost::date_time::data_not_accessible(); },
      [] { throw boost::date_time::bad_field_count("6"); },
      [] { throw std::ios_base::failure("7"); },
      [] { throw calendar_year_error_t(); },
  };
  const recording_target_t target;
  for (const auto &thrower : throwers) {
    // The expected text is taken from the exception itself, so the loop does not depend on the
    // library's wording. That matters for std::ios_base::failure, whose what() differs between
    // standard libraries.
    std::string what;
    try {
      thrower();
    } catch (const std::exception &e) {
      what = e.what();
    }
    const std::string expected = "Error in time logic: " + what + ".";
    EXPECT_EQ(expected, target_failure_of([&] { with_time_logic_guard(&target, thrower); }));
    // With a null target the guard raises a datum error instead of failing through a term; the
    // message is the same either way.
    EXPECT_EQ(expected, datum_error_of([&] { with_time_logic_guard(nullptr, thrower); }));
  }
  // Here the full text is spelled out, since the loop above would accept whatever wording
  // calendar_year_error_t has.
  EXPECT_EQ("Error in time logic: Year is out of valid range: 1400..10000.",
            datum_error_of([] { with_time_logic_guard(nullptr, [] { throw calendar_year_error_t(); }); }));

  // Query errors and other exceptions pass through unchanged.
  EXPECT_EQ("missing",
            datum_error_of(
                [&] { with_time_logic_guard(&target, [] { rfail_datum(ql::base_exc_t::NON_EXISTENCE, "missing"); }); },
                ql::base_exc_t::NON_EXISTENCE));
  // The guard must not catch std::exception as a whole: an unrelated runtime_error has to come out
  // with its type intact.
  EXPECT_THROW(with_time_logic_guard(&target, [] { throw std::runtime_error("other"); }), std::runtime_error);
  // The guard hands back what the body returns, so it can wrap an expression that yields a value.
  EXPECT_EQ(42, with_time_logic_guard(&target, [] { return 42; }));
}

}  // namespace pseudo_time_test
}  // namespace
}  // namespace pseudo
