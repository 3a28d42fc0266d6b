// Arithmetic and calendar fields of TIME values: the current time, times from calendar fields, moving a time, the
// difference of two times, other zones, the start of the day and single calendar fields. Calendar work is done on
// the library local date-time, in the wall-clock time of the TIME's own zone.

#include <cmath>
#include <utility>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "datum/pseudo_time.hpp"
#include "datum/pseudo_time_internal.hpp"

namespace pseudo {

namespace {

// The local midnight that starts the library time's local day, in the same zone.
boost::local_time::local_date_time local_midnight(const boost::local_time::local_date_time &t) {
  boost::posix_time::ptime midnight = calendar_date_of(t.local_time()).midnight();
  return boost::local_time::local_date_time(midnight - t.zone()->base_utc_offset(), t.zone());
}

}  // namespace

ql::datum_t current_time() {
  return with_time_logic_guard(nullptr, [] {
    boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
    return make_time(static_cast<double>((now - epoch_ptime).total_microseconds()) / 1000000, "+00:00");
  });
}

ql::datum_t make_time_from_fields(int year, int month, int day, int hours, int minutes, double seconds, std::string tz,
                                  const ql::rcheckable_t *target) {
  return with_time_logic_guard(target, [&] {
    // With either value negative the library takes the negative of |hours| hours plus |minutes| minutes.
    boost::posix_time::time_duration time_of_day(hours, minutes, 0);
    boost::posix_time::ptime t = calendar_date_from_fields(year, month, day).midnight() + time_of_day;
    advance_ptime_by_seconds(&t, seconds);
    std::string normalized;
    try {
      normalized = normalize_time_zone(tz);
    } catch (const ql::datum_exc_t &e) {
      rfail_target(target, ql::base_exc_t::QUERY_LOGIC, "%s", e.what());
    }
    boost::local_time::time_zone_ptr zone(new boost::local_time::posix_time_zone(normalized));
    boost::local_time::local_date_time local(t - zone->base_utc_offset(), zone);
    return local_date_time_to_time(local, target);
  });
}

ql::datum_t add_to_time(const ql::datum_t &x, const ql::datum_t &y) {
  bool x_is_time = x.is_ptype(time_string);
  if (!x_is_time) {
    r_sanity_check(y.is_ptype(time_string));
  }
  const ql::datum_t &time = x_is_time ? x : y;
  const ql::datum_t &duration = x_is_time ? y : x;
  ql::object_builder_t builder(time);
  double epoch_time = time.get_field(epoch_time_key).as_num();
  builder.overwrite(epoch_time_key, ql::datum_t(epoch_time + duration.as_num()));
  return std::move(builder).to_datum();
}

ql::datum_t subtract_from_time(const ql::datum_t &time, const ql::datum_t &x) {
  r_sanity_check(time.is_ptype(time_string));
  double epoch_time = time.get_field(epoch_time_key).as_num();
  if (x.is_ptype(time_string)) {
    return ql::datum_t(round_to_milliseconds(epoch_time - x.get_field(epoch_time_key).as_num()));
  }
  ql::object_builder_t builder(time);
  builder.overwrite(epoch_time_key, ql::datum_t(epoch_time - x.as_num()));
  return std::move(builder).to_datum();
}

ql::datum_t with_time_zone(const ql::datum_t &t, const ql::datum_t &tz) {
  r_sanity_check(t.is_ptype(time_string));
  ql::object_builder_t builder(t);
  std::string given = tz.as_str().to_std();
  std::string normalized = normalize_time_zone(given);
  builder.overwrite(timezone_key, normalized == given ? tz : ql::datum_t(normalized));
  return std::move(builder).to_datum();
}

ql::datum_t start_of_day(const ql::datum_t &t, const ql::rcheckable_t *target) {
  return with_time_logic_guard(
      target, [&] { return local_date_time_to_time(local_midnight(time_to_local_date_time(t)), target); });
}

ql::datum_t seconds_into_day(const ql::datum_t &t) {
  return with_time_logic_guard(nullptr, [&] {
    boost::local_time::local_date_time local = time_to_local_date_time(t);
    boost::local_time::local_date_time midnight = local_midnight(local);
    double seconds = static_cast<double>((local.utc_time() - midnight.utc_time()).total_microseconds()) / 1e6;
    return ql::datum_t(round_to_milliseconds(seconds));
  });
}

double time_component(const ql::datum_t &t, time_component_t component) {
  return with_time_logic_guard(nullptr, [&]() -> double {
    boost::posix_time::ptime local = time_to_local_date_time(t).local_time();
    int64_t micros_of_day = local.time_of_day().total_microseconds();
    switch (component) {
      case YEAR:
        return calendar_date_of(local).year();
      case MONTH:
        return calendar_date_of(local).boost_date.month().as_number();
      case DAY:
        return calendar_date_of(local).boost_date.day().as_number();
      case DAY_OF_WEEK: {
        // The library counts Sunday as 0.
        int weekday = calendar_date_of(local).boost_date.day_of_week().as_number();
        return weekday == 0 ? 7 : weekday;
      }
      case DAY_OF_YEAR:
        return calendar_date_of(local).boost_date.day_of_year();
      case HOURS:
        return static_cast<double>(micros_of_day / 3600000000LL);
      case MINUTES:
        return static_cast<double>(micros_of_day / 60000000LL % 60);
      case SECONDS: {
        // The fraction comes from the epoch seconds themselves, which hold milliseconds.
        double epoch_time = t.get_field(epoch_time_key).as_num();
        double fraction = round_to_milliseconds(epoch_time - std::floor(epoch_time));
        return static_cast<double>(micros_of_day / 1000000 % 60) + fraction;
      }
      default:
        unreachable();
    }
  });
}

}  // namespace pseudo
