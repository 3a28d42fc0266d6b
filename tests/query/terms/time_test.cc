// Tests of the time terms through the query path: ISO 8601 text and epoch seconds to times and back (in several
// zones, with and without a default zone), times from calendar parts and their argument checks, calendar fields
// read in the time's own zone, moving to another zone with the zone texts' checks, intervals with their bounds, and
// NOW fixed once per query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/query_answer_test_util.hpp"

namespace {
namespace time_test {

using namespace test_support;

// The arguments are spliced in as JSON already joined by commas, and empty options leave out the
// third element. For example, term(102, "[101,[0]]") gives [102,[[101,[0]]]].
std::string term(int type, const std::string &args, const std::string &optargs = "") {
  return "[" + std::to_string(type) + ",[" + args + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}
// The text is put between quotes without escaping, so it must not contain a quote or a backslash.
// A test that needs an argument of another type calls term(99, ...) itself.
std::string iso8601(const std::string &text, const std::string &optargs = "") {
  return term(99, "\"" + text + "\"", optargs);
}
// The argument is the JSON of another term and not a text, which is why these helpers can be
// nested: to_iso8601(epoch_time("0")) gives [100,[[101,[0]]]].
std::string to_iso8601(const std::string &t) { return term(100, t); }
// The seconds go in exactly as written, so a caller can also pass a quoted string to provoke the
// type error.
std::string epoch_time(const std::string &seconds) { return term(101, seconds); }
std::string to_epoch_time(const std::string &t) { return term(102, t); }
// The time is spliced in as a term but the zone is always quoted. A zone that is not a string has
// to be written with term(104, ...).
std::string in_timezone(const std::string &t, const std::string &tz) { return term(104, t + ",\"" + tz + "\""); }
std::string time_of(const std::string &args) { return term(136, args); }
// The expected form of a TIME in an answer. The epoch goes in as a bare number and the zone in its
// full form: a time read with Z comes back as +00:00.
std::string time_json(const std::string &epoch, const std::string &tz) {
  return R"js({"$quql_type$":"TIME","epoch_time":)js" + epoch + R"js(,"timezone":")js" + tz + "\"}";
}

// Ten rows give three queries each: text to printed text, text to epoch seconds, and the way
// through both. Two rows worked out: 12:30:15.250 at +02:00 is 10:30:15.25 UTC, hence
// 1372933815.25; day 185 of 2013 is 4 July, and its midnight at +05 is 19:00 UTC the day before,
// hence 1372878000. Printing uses the extended form, with three decimals when there is a fraction,
// so .5 comes back as .500.
TEST(TimeTermsTest, Iso8601RoundTrips) {
  std::vector<answer_case_t> cases;
  // Text, the epoch seconds it is, and the text the time prints as.
  const struct {
    const char *text;
    const char *epoch;
    const char *printed;
  } round_trips[] = {
      {"1970-01-01T00:00:00Z", "0", "1970-01-01T00:00:00+00:00"},
      {"2013-07-04T12:30:15.250+02:00", "1372933815.25", "2013-07-04T12:30:15.250+02:00"},
      {"2013-07-04T12:30:15-07:30", "1372968015", "2013-07-04T12:30:15-07:30"},
      {"2012-02-29T23:59:59.999+14:00", "1330509599.999", "2012-02-29T23:59:59.999+14:00"},
      {"1969-12-31T23:59:59.5Z", "-0.5", "1969-12-31T23:59:59.500+00:00"},
      // Basic forms, a date alone, an ordinal date, hours only in the zone.
      {"20130704T123015+0200", "1372933815", "2013-07-04T12:30:15+02:00"},
      {"2013-07-04T00:00Z", "1372896000", "2013-07-04T00:00:00+00:00"},
      {"2013-185T00:00:00+05", "1372878000", "2013-07-04T00:00:00+05:00"},
      {"1400-01-01T00:00:00Z", "-17987443200", "1400-01-01T00:00:00+00:00"},
      {"9999-12-31T23:59:59.999Z", "253402300799.999", "9999-12-31T23:59:59.999+00:00"},
  };
  for (const auto &c : round_trips) {
    cases.push_back(atom_case(to_iso8601(iso8601(c.text)), "\"" + std::string(c.printed) + "\""));
    cases.push_back(atom_case(to_epoch_time(iso8601(c.text)), c.epoch));
    // Through epoch seconds and back into the text's zone.
    const std::string zone = std::string(c.printed).substr(std::string(c.printed).size() - 6);
    // Epoch seconds carry no zone, so the time has to be moved back before it can print as the row
    // expects. The zone is the last six characters of the printed text and not of the input, where
    // it may be as short as Z or +05.
    cases.push_back(atom_case(to_iso8601(in_timezone(epoch_time(to_epoch_time(iso8601(c.text))), zone)),
                              "\"" + std::string(c.printed) + "\""));
  }
  expect_answers(cases);
}

// One clock reading, 12:30:15, is read under three zones: -07:00 makes it 19:30:15 UTC
// (1372966215), +01:00 makes it 11:30:15 (1372937415) and Z leaves it (1372941015). A text that
// cannot be read is refused at argument [0], whereas a time that cannot be printed is an error of
// the printing term, at [].
TEST(TimeTermsTest, Iso8601ZonesAndErrors) {
  // The object passed last to atom_case here is an option of the whole query; in the next case the
  // same option belongs to the term. Further down, 23:59:59.999 at -12:00 is 11:59:59.999 UTC on
  // the first day of 10000, which is why that one does not print.
  expect_answers({
      atom_case(iso8601("2013-07-04T12:30:15"), time_json("1372966215", "-07:00"),
                R"js({"default_timezone":"-07:00"})js"),
      atom_case(iso8601("2013-07-04T12:30:15", R"js({"default_timezone":"+01:00"})js"),
                time_json("1372937415", "+01:00")),
      // A zone in the text wins over the default.
      atom_case(iso8601("2013-07-04T12:30:15Z", R"js({"default_timezone":"+01:00"})js"),
                time_json("1372941015", "+00:00")),
      // A date alone is midnight; a zone follows only a time.
      atom_case(iso8601("2013-07-04", R"js({"default_timezone":"-07:00"})js"), time_json("1372921200", "-07:00")),
      runtime_error_case(iso8601("2013-07-04Z"), "Garbage characters `Z` at end of date string `2013-07-04Z`.",
                         "QUERY_LOGIC", "[0]"),
      // Printing goes by the year of the UTC date: a local date in 10000 prints, a UTC one does not.
      atom_case(to_iso8601(in_timezone(iso8601("9999-12-31T23:00:00Z"), "+02:00")),
                "\"10000-01-01T01:00:00+02:00\""),
      runtime_error_case(to_iso8601(iso8601("9999-12-31T23:59:59.999-12:00")),
                         "Year `10000` out of valid ISO 8601 range [0, 9999].", "QUERY_LOGIC", "[]"),
      runtime_error_case(iso8601("2013-07-04T12:30:15"),
                         "ISO 8601 string has no time zone, and no default time zone was provided.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(iso8601("2013-W27-4T00:00:00Z"),
                         "Due to limitations in the boost time library we use for parsing, we cannot support ISO week "
                         "dates right now.  Sorry about that!  Please use years, calendar dates, or ordinal dates "
                         "instead.",
                         "QUERY_LOGIC", "[0]"),
      runtime_error_case(iso8601("2013-13-04T00:00:00Z"),
                         "Error in time logic: Month number is out of range 1..12.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(iso8601("2013-07-04T12:30:15+25:00"), "Hours out of range in `+25:00`.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(term(99, "5"), "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(iso8601("2013-07-04T12:30:15", R"js({"default_timezone":5})js"),
                         "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[\"default_timezone\"]"),
      runtime_error_case(to_iso8601(epoch_time("-62198755200")),
                         "Error in time logic: Year is out of valid range: 1400..10000.", "QUERY_LOGIC", "[]"),
      compile_error_case(term(99, "\"a\"", R"js({"timezone":"Z"})js"), "Unrecognized optional argument `timezone`.",
                         "[\"timezone\"]"),
  });
}

// Epoch seconds become a time in UTC and come back as the same number, fractions included.
TEST(TimeTermsTest, EpochTimeAndTimeArguments) {
  const std::string not_a_time = "Not a TIME pseudotype: `5`.";
  std::vector<answer_case_t> cases = {
      atom_case(epoch_time("0"), time_json("0", "+00:00")),
      atom_case(to_iso8601(epoch_time("0")), "\"1970-01-01T00:00:00+00:00\""),
      atom_case(to_epoch_time(epoch_time("0")), "0"),
      atom_case(to_epoch_time(epoch_time("1.5")), "1.5"),
      runtime_error_case(epoch_time("\"0\""), "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[0]"),
  };
  // Every term that reads a TIME refuses anything else at that argument.
  for (int type : {100, 102, 106, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135}) {
    // Three refusals for each of the thirteen types: a number, an object that lacks the marks of a
    // TIME, and no argument at all. The first two are found when the query runs, the third when it
    // is compiled.
    cases.push_back(runtime_error_case(term(type, "5"), not_a_time, "QUERY_LOGIC", "[0]"));
    cases.push_back(runtime_error_case(term(type, R"js({"a":1})js"), "Not a TIME pseudotype: `{\n\t\"a\": 1\n}`.",
                                       "QUERY_LOGIC", "[0]"));
    cases.push_back(compile_error_case(term(type, ""), "Expected 1 argument but found 0.", "[]"));
  }
  // Terms 104 and 105 take more than one argument, so they do not fit the loop.
  cases.push_back(runtime_error_case(in_timezone("5", "Z"), not_a_time, "QUERY_LOGIC", "[0]"));
  cases.push_back(runtime_error_case(term(105, "5," + epoch_time("0") + "," + epoch_time("1")), not_a_time,
                                     "QUERY_LOGIC", "[0]"));
  // The bad value is the last argument this time, and the position has to follow it from [0] to
  // [2].
  cases.push_back(runtime_error_case(term(105, epoch_time("0") + "," + epoch_time("0") + ",5"), not_a_time,
                                     "QUERY_LOGIC", "[2]"));
  expect_answers(cases);
}

// The instant is chosen so that the zones disagree: it is 23:30:15 on the 4th in UTC, 04:30:15 on
// the 5th at +05:00 and 13:30:15 on the 4th at -10:00. A field read in UTC by mistake would differ
// in day, weekday, day of the year or hour.
TEST(TimeTermsTest, CalendarFieldsInTheTimesZone) {
  // 2013-07-04T23:30:15.1235Z: a Thursday in UTC and a Friday at +05:00.
  const std::string t = epoch_time("1372980615.1235");
  const std::string east = in_timezone(t, "+05:00");
  const std::string west = in_timezone(t, "-10:00");
  // Types 128 to 135 are, in order, year, month, day, weekday, day of the year, hours, minutes and
  // seconds. The seconds come out rounded to milliseconds, 15.1235 as 15.124.
  const struct {
    int type;
    const char *utc;
    const char *east;
    const char *west;
  } fields[] = {
      {128, "2013", "2013", "2013"}, {129, "7", "7", "7"},       {130, "4", "5", "4"},
      {131, "4", "5", "4"},          {132, "185", "186", "185"}, {133, "23", "4", "13"},
      {134, "30", "30", "30"},       {135, "15.124", "15.124", "15.124"},
  };
  std::vector<answer_case_t> cases;
  for (const auto &f : fields) {
    cases.push_back(atom_case(term(f.type, t), f.utc));
    cases.push_back(atom_case(term(f.type, east), f.east));
    cases.push_back(atom_case(term(f.type, west), f.west));
  }
  const std::string new_year = iso8601("2017-01-01T00:00:00-01:00");
  // Type 106 gives the midnight that starts the local day: 5 July at +05:00 begins at 19:00 UTC on
  // the 4th, hence 1372964400. Type 126 gives the seconds since that midnight: 4 hours, 30 minutes
  // and 15.124 seconds make 16215.124. In the last case 86399.9996 rounds up into the next day, so
  // the answer is 0 and not 86400.
  cases.insert(cases.end(), {
      // Sunday is 7, Monday 1; the last day of a leap year is its 366th.
      atom_case(term(131, new_year), "7"),
      atom_case(term(131, iso8601("2017-01-02T00:00:00Z")), "1"),
      atom_case(term(132, iso8601("2016-12-31T12:00:00Z")), "366"),
      atom_case(term(127, east), "\"+05:00\""),
      atom_case(term(106, east), time_json("1372964400", "+05:00")),
      atom_case(to_iso8601(term(106, west)), "\"2013-07-04T00:00:00-10:00\""),
      atom_case(term(126, east), "16215.124"),
      atom_case(term(126, west), "48615.124"),
      atom_case(term(126, epoch_time("86399.9996")), "0"),
  });
  expect_answers(cases);
}

// Short zone forms are accepted but stored in full, so -0330 becomes -03:30, while the epoch
// seconds stay untouched. The hour limit lies between +24:00, which passes, and +25:00; 60 minutes
// are already too many. Every zone error here is reported at [], even a zone of the wrong type,
// unlike the default_timezone option above, whose type error names the option.
TEST(TimeTermsTest, TimeZones) {
  const std::string t = epoch_time("1372980615");
  expect_answers({
      atom_case(in_timezone(t, "Z"), time_json("1372980615", "+00:00")),
      atom_case(in_timezone(t, "+05"), time_json("1372980615", "+05:00")),
      atom_case(in_timezone(t, "-0330"), time_json("1372980615", "-03:30")),
      atom_case(in_timezone(t, "+24:00"), time_json("1372980615", "+24:00")),
      atom_case(to_iso8601(in_timezone(t, "-03:30")), "\"2013-07-04T20:00:15-03:30\""),
      // The instant stays: moving a time between zones and back changes nothing but the zone.
      atom_case(term(17, in_timezone(in_timezone(t, "+09:00"), "Z") + "," + t), "true"),
      runtime_error_case(in_timezone(t, "-00:00"), "`-00:00` is not a valid time offset.", "QUERY_LOGIC", "[]"),
      runtime_error_case(in_timezone(t, "05:00"), "Timezone `05:00` does not start with `-` or `+`.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(in_timezone(t, "+25:00"), "Hours out of range in `+25:00`.", "QUERY_LOGIC", "[]"),
      runtime_error_case(in_timezone(t, "+05:60"), "Minutes out of range in `+05:60`.", "QUERY_LOGIC", "[]"),
      runtime_error_case(in_timezone(t, "+05:00x"), "Garbage characters `x` at end of timezone string `+05:00x`.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(in_timezone(t, "+5"),
                         "Invalid time zone string `+5`. Valid time zones are `+hh:mm`, `-hh:mm`, `+hhmm`, `-hhmm`, "
                         "`+hh`, `-hh` and `Z`.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(term(104, t + ",5"), "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[]"),
  });
}

// A time takes either year, month, day and zone, or the same with hours, minutes and seconds
// before the zone. Three or eight arguments fail to compile; five or six lie within the compiled
// range and are refused only when the query runs. Clock values carry over, so hour 25 is 01:00 the
// next day, but dates do not: 31 April is an error. 2147483648 and -2147483649 are each one step
// outside a signed 32-bit integer, and that error names the argument, while an impossible date is
// reported at [].
TEST(TimeTermTest, FromCalendarParts) {
  expect_answers({
      atom_case(time_of("2013,7,4,\"Z\""), time_json("1372896000", "+00:00")),
      atom_case(to_iso8601(time_of("2013,7,4,\"-07:00\"")), "\"2013-07-04T00:00:00-07:00\""),
      atom_case(to_iso8601(time_of("2013,7,4,12,30,15.25,\"+02:00\"")), "\"2013-07-04T12:30:15.250+02:00\""),
      atom_case(to_epoch_time(time_of("1970,1,1,0,0,0.125,\"+00:00\"")), "0.125"),
      // Clock values past their ranges carry over.
      atom_case(to_iso8601(time_of("2013,7,4,25,0,0,\"Z\"")), "\"2013-07-05T01:00:00+00:00\""),
      atom_case(to_iso8601(time_of("2013,7,4,0,0,-1,\"Z\"")), "\"2013-07-03T23:59:59+00:00\""),
      runtime_error_case(time_of("2013,7,4,0,\"Z\""), "Got 5 arguments to TIME (expected 4 or 7).", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(time_of("2013,7,4,0,0,\"Z\""), "Got 6 arguments to TIME (expected 4 or 7).", "QUERY_LOGIC",
                         "[]"),
      compile_error_case(time_of("2013,7,\"Z\""), "Expected between 4 and 7 arguments but found 3.", "[]"),
      compile_error_case(time_of("2013,7,4,0,0,0,0,\"Z\""), "Expected between 4 and 7 arguments but found 8.", "[]"),
      runtime_error_case(time_of("2147483648,1,1,\"Z\""), "Integer too large: 2147483648", "QUERY_LOGIC", "[0]"),
      runtime_error_case(time_of("2013,-2147483649,1,\"Z\""), "Integer too large: -2147483649", "QUERY_LOGIC",
                         "[1]"),
      runtime_error_case(time_of("2013,7,4,2147483648,0,0,\"Z\""), "Integer too large: 2147483648", "QUERY_LOGIC",
                         "[3]"),
      runtime_error_case(time_of("2013,7,1.5,\"Z\""), "Number not an integer: 1.5", "QUERY_LOGIC", "[2]"),
      runtime_error_case(time_of("2013,13,4,\"Z\""), "Error in time logic: Month number is out of range 1..12.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(time_of("2013,4,31,\"Z\""), "Error in time logic: Day of month is not valid for year.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(time_of("2013,2,29,\"Z\""), "Error in time logic: Day of month is not valid for year.",
                         "QUERY_LOGIC", "[]"),
      atom_case(to_iso8601(time_of("2012,2,29,\"Z\"")), "\"2012-02-29T00:00:00+00:00\""),
      runtime_error_case(time_of("10001,1,1,\"Z\""), "Error in time logic: Year is out of valid range: 1400..10000.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(time_of("2013,7,4,\"-00\""), "`-00` is not a valid time offset.", "QUERY_LOGIC", "[]"),
      runtime_error_case(time_of("2013,7,4,5"), "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[3]"),
  });
}

// Without options the interval includes its start and excludes its end: 10 is inside 10 to 20, and
// 20 is not.
TEST(DuringTermTest, BoundsAndInstants) {
  const std::string start = epoch_time("10");
  const std::string end = epoch_time("20");
  // The interval is fixed at 10 to 20, so a case shows just the time tested and the bounds'
  // options. Cases that need another interval call term(105, ...) directly.
  const auto during = [&](const std::string &t, const std::string &optargs = "") {
    return term(105, t + "," + start + "," + end, optargs);
  };
  // Comparison goes by instant, so 10 seconds seen at -09:00 still falls on the left bound and an
  // open bound shuts it out. When start and end are equal the open end wins over the closed start,
  // so not even that instant is inside.
  expect_answers({
      atom_case(during(epoch_time("15")), "true"),
      atom_case(during(epoch_time("9.999")), "false"),
      atom_case(during(epoch_time("20.001")), "false"),
      atom_case(during(epoch_time("10")), "true"),
      atom_case(during(epoch_time("10"), R"js({"left_bound":"open"})js"), "false"),
      atom_case(during(epoch_time("20")), "false"),
      atom_case(during(epoch_time("20"), R"js({"right_bound":"closed"})js"), "true"),
      atom_case(during(epoch_time("15"), R"js({"left_bound":"open","right_bound":"closed"})js"), "true"),
      // A bound's option is read only when the time falls on that bound.
      atom_case(during(epoch_time("15"), R"js({"left_bound":"ajar","right_bound":"ajar"})js"), "true"),
      runtime_error_case(during(epoch_time("10"), R"js({"left_bound":"ajar"})js"),
                         "Expected `open` or `closed` for optarg `left_bound` (got `\"ajar\"`).", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(during(epoch_time("20"), R"js({"right_bound":"ajar"})js"),
                         "Expected `open` or `closed` for optarg `right_bound` (got `\"ajar\"`).", "QUERY_LOGIC",
                         "[]"),
      // The same instant in another zone is the same time.
      atom_case(during(in_timezone(epoch_time("10"), "-09:00"), R"js({"left_bound":"open"})js"), "false"),
      atom_case(term(105, in_timezone(epoch_time("10"), "+03:00") + "," + start + "," + epoch_time("10.001")), "true"),
      // An empty interval, or one whose end comes first, holds nothing.
      atom_case(term(105, start + "," + start + "," + start), "false"),
      atom_case(term(105, epoch_time("15") + "," + end + "," + start), "false"),
      compile_error_case(term(105, start + "," + end), "Expected 3 arguments but found 2.", "[]"),
  });
}

// The queries go one after another over a single connection, because the test compares the NOW of
// one query with that of a later one. No cluster is needed, as no table is touched.
TEST(NowTermTest, OneTimePerQuery) {
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    // Two NOWs of one query are equal, and a TIME in UTC.
    const answer_t same = answer_query(cache, start_query(term(17, "[103,[]],[103,[]]")));
    // The data of an answer is the text of a JSON array with the single result in it, hence the
    // brackets around true.
    EXPECT_EQ("[true]", same.data);
    const answer_t zone = answer_query(cache, start_query(term(127, "[103,[]]")));
    EXPECT_EQ("[\"+00:00\"]", zone.data);
    // A later query's NOW is later: wait for the clock to move instead of sleeping.
    const answer_t first = answer_query(cache, start_query(to_epoch_time("[103,[]]")));
    // The text of this answer is cut up and put into the next queries, so an error must stop the
    // test here. Taking NOW as epoch seconds makes it a plain number that can be written into
    // another query.
    ASSERT_EQ("SUCCESS_ATOM", first.type) << first.data;
    answer_t later;
    // The loop normally ends as soon as the clock has moved. The bound keeps a NOW that never
    // advances from hanging the test, which then fails at the check after the loop.
    for (int tries = 0; tries < 1000000; ++tries) {
      // Dropping the first and last character strips the array brackets: [12.5] becomes 12.5. The
      // query itself then compares its own NOW with that number.
      later = answer_query(cache, start_query(term(21, to_epoch_time("[103,[]]") + "," + first.data.substr(1, first.data.size() - 2))));
      if (later.data == "[true]") break;
    }
    // later is declared outside the loop so that the last answer can be checked here, whether the
    // loop broke off or ran out of tries.
    EXPECT_EQ("[true]", later.data);
  });
  // NOW refuses arguments and options when the query is compiled, with wording of its own instead
  // of the usual argument count or unrecognized option messages.
  expect_answers({
      compile_error_case("[103,[1]]", "NOW does not accept any args.", "[]"),
      compile_error_case("[103,[],{\"a\":1}]", "NOW does not accept any optargs.", "[]"),
  });
}

}  // namespace time_test
}  // namespace
