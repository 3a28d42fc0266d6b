#pragma once
// What the TIME code shares between its files: the zone and digit readers, the bridge between TIME objects and the
// local date-times of Boost.Date_Time, our calendar's year range over Boost's, the ISO 8601 normalisers and the
// guard that turns date-library errors into query errors.

#include <stddef.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <exception>
#include <ios>
#include <stdexcept>
#include <string>

#include "datum/datum.hpp"
#include "datum/error.hpp"

namespace pseudo {

// 1970-01-01 00:00:00, the zone "UTC", and the first in the second.
extern const boost::posix_time::ptime epoch_ptime;
extern const boost::local_time::time_zone_ptr utc_zone;
extern const boost::local_time::local_date_time epoch_local_date_time;

// The rounding, half away from zero, of the seconds to milliseconds.
double round_to_milliseconds(double seconds);

// The six-character form "+hh:mm" of a zone text ("Z", "+hh", "-hh", "+hhmm", "-hhmm", "+hh:mm" or "-hh:mm"), or a
// query error.
std::string normalize_time_zone(const std::string &tz);
// Whether normalize_time_zone accepts the text; the normalised form goes to the output when one is given.
bool tz_valid(const std::string &tz, std::string *normalized_out = nullptr);
// Hours 00 to 24, minutes 00 to 59.
bool hours_valid(char c1, char c2);
bool minutes_valid(char c1, char c2);
// Consumes n digits of the text at the position, appending them to the output when one is given.
void read_digits(const std::string &s, size_t n, size_t *at, std::string *out = nullptr);

// The library time of a TIME: its instant in its zone (UTC when it has none).
boost::local_time::local_date_time time_to_local_date_time(const ql::datum_t &time);
// The TIME of a library time; a time without a usable zone fails through the target.
ql::datum_t local_date_time_to_time(const boost::local_time::local_date_time &t, const ql::rcheckable_t *target);
// Moves the library time by a number of seconds with a fraction. A result the library cannot hold raises the
// calendar's year error.
void advance_ptime_by_seconds(boost::posix_time::ptime *t, double raw);
// The six-character zone of the library's POSIX zone text; a missing or unusable zone fails through the target.
std::string zone_from_posix_string(std::string z, const ql::rcheckable_t *target);

// Our calendar covers the years 1400 to 10000; Boost's own ends with 9999. Boost works on a date of the year 10000
// one Gregorian cycle earlier: 400 years are 146097 days, a whole number of weeks, so both years have the same
// months, days of the month, days of the year and days of the week.
constexpr int first_calendar_year = 1400;
constexpr int last_calendar_year = 10000;
constexpr int calendar_cycle_years = 400;
constexpr int calendar_cycle_days = 146097;

// The year error of our calendar. It is Boost's year error with our range in its text, so the time-logic guard
// reports it like the library's own.
struct calendar_year_error_t : public boost::gregorian::bad_year {
  const char *what() const noexcept override;
};

// A date of our calendar, held by Boost `cycles_back` cycles (0, or 1 in the year 10000) earlier.
struct calendar_date_t {
  boost::gregorian::date boost_date;
  int cycles_back;

  int year() const { return boost_date.year() + cycles_back * calendar_cycle_years; }
  // The library time of the date at 00:00:00.
  boost::posix_time::ptime midnight() const;
};

// The date of a library time (a UTC or a wall-clock time); outside the years 1400..10000 the year error.
calendar_date_t calendar_date_of(const boost::posix_time::ptime &t);
// The date of calendar fields, checked on the whole values: the day (1..31), the month (1..12), the year
// (1400..10000), then the day against its month, with the library's texts.
calendar_date_t calendar_date_from_fields(int year, int month, int day);

// The kind of date an ISO 8601 text holds.
enum class iso_date_kind_t { UNSET = 0, CALENDAR = 1, WEEK = 2, ORDINAL = 3 };

// The normal form of an ISO 8601 text for the library's parser: date, "T", HH:MM:SS.mmm and the zone (the text's
// zone normalised, else the default zone unchanged).
std::string normalize_iso8601(const std::string &s, const std::string &default_tz, iso_date_kind_t *kind_out);
// YYYY-MM-DD, YYYY-DDD or YYYY-Www-D.
std::string normalize_date_part(const std::string &s, iso_date_kind_t *kind_out);
// HH:MM:SS.mmm, the fraction cut to milliseconds.
std::string normalize_time_part(const std::string &s);

// Reports a date-library error as "Error in time logic: %s.": through the target, or as a datum error when there is
// none.
[[noreturn]] void fail_time_logic(const ql::rcheckable_t *target, const std::exception &e);

// Runs an operation that calls into the date library, turning the library's errors into query errors (through the
// target, or as datum errors when there is none). Query errors pass through unchanged.
template <class fn_t>
auto with_time_logic_guard(const ql::rcheckable_t *target, fn_t &&fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const boost::gregorian::bad_year &e) {
    fail_time_logic(target, e);
  } catch (const boost::gregorian::bad_month &e) {
    fail_time_logic(target, e);
  } catch (const boost::gregorian::bad_day_of_month &e) {
    fail_time_logic(target, e);
  } catch (const boost::gregorian::bad_weekday &e) {
    fail_time_logic(target, e);
  } catch (const boost::local_time::bad_offset &e) {
    fail_time_logic(target, e);
  } catch (const boost::local_time::bad_adjustment &e) {
    fail_time_logic(target, e);
  } catch (const boost::local_time::time_label_invalid &e) {
    fail_time_logic(target, e);
  } catch (const boost::local_time::dst_not_valid &e) {
    fail_time_logic(target, e);
  } catch (const boost::local_time::ambiguous_result &e) {
    fail_time_logic(target, e);
  } catch (const boost::date_time::data_not_accessible &e) {
    fail_time_logic(target, e);
  } catch (const boost::date_time::bad_field_count &e) {
    fail_time_logic(target, e);
  } catch (const std::ios_base::failure &e) {
    fail_time_logic(target, e);
  } catch (const boost::gregorian::bad_day_of_year &e) {
    // The library raises these too, for an ordinal day out of range and for a default time zone it cannot read;
    // both come from client text, so they are reported like the others instead of escaping the query.
    fail_time_logic(target, e);
  } catch (const boost::bad_lexical_cast &e) {
    fail_time_logic(target, e);
  } catch (const std::invalid_argument &e) {
    fail_time_logic(target, e);
  } catch (const std::out_of_range &e) {
    fail_time_logic(target, e);
  }
}

}  // namespace pseudo
