// The years 1400 to 10000 of our calendar over Boost's 1400 to 9999: our own range checks run before Boost is asked
// for a date, and dates of the year 10000 are worked on one Gregorian cycle earlier.

#include "datum/pseudo_time_internal.hpp"

namespace pseudo {

const char *calendar_year_error_t::what() const noexcept { return "Year is out of valid range: 1400..10000"; }

boost::posix_time::ptime calendar_date_t::midnight() const {
  return boost::posix_time::ptime(boost_date) + boost::gregorian::days(cycles_back * calendar_cycle_days);
}

calendar_date_t calendar_date_of(const boost::posix_time::ptime &t) {
  static const boost::posix_time::ptime first_day(boost::gregorian::date(first_calendar_year, 1, 1));
  static const boost::posix_time::ptime last_year_start =
      boost::posix_time::ptime(boost::gregorian::date(last_calendar_year - calendar_cycle_years, 1, 1)) +
      boost::gregorian::days(calendar_cycle_days);
  static const boost::posix_time::ptime after_last_day =
      boost::posix_time::ptime(boost::gregorian::date(last_calendar_year - calendar_cycle_years, 12, 31)) +
      boost::gregorian::days(calendar_cycle_days + 1);
  if (t < first_day || t >= after_last_day) {
    throw calendar_year_error_t();
  }
  if (t >= last_year_start) {
    return calendar_date_t{(t - boost::gregorian::days(calendar_cycle_days)).date(), 1};
  }
  return calendar_date_t{t.date(), 0};
}

calendar_date_t calendar_date_from_fields(int year, int month, int day) {
  if (day < 1 || day > 31) {
    throw boost::gregorian::bad_day_of_month();
  }
  if (month < 1 || month > 12) {
    throw boost::gregorian::bad_month();
  }
  if (year < first_calendar_year || year > last_calendar_year) {
    throw calendar_year_error_t();
  }
  int cycles_back = year == last_calendar_year ? 1 : 0;
  // Boost refuses a day beyond the end of its month.
  boost::gregorian::date boost_date(static_cast<unsigned short>(year - cycles_back * calendar_cycle_years),
                                    static_cast<unsigned short>(month), static_cast<unsigned short>(day));
  return calendar_date_t{boost_date, cycles_back};
}

}  // namespace pseudo
