// The clocks, timespec arithmetic and the text form of points in time.

#include "base/time.hpp"

#include <stdio.h>

#include <atomic>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/os/clocks.hpp"

namespace {

constexpr int64_t nanos_per_sec = 1000000000LL;
constexpr int64_t secs_per_day = 86400;

// The limit is spelled out so that a failure report shows it.
#define guarantee_valid_timespec(t)                                                                              \
  do {                                                                                                           \
    guarantee(t.tv_nsec >= 0);                                                                                   \
    guarantee(t.tv_nsec < (1000LL * (1000LL * 1000LL)));                                                         \
  } while (0)

// Used for writing and for reading the text form.
const char time_format[] = "%04d-%02d-%02dT%02d:%02d:%02d.%09ld";

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar. Months outside 1..12 carry into the year and
// days outside the month run into the neighbouring months.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month - 1, 12);
  month -= 12 * floor_div(month - 1, 12);
  // Count from 0000-03-01 in 400-year eras, so that the leap day ends the year.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t days, int64_t *year, int *month, int *day) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  *month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t timespec_to_nanos(const timespec &t) { return static_cast<int64_t>(t.tv_sec) * nanos_per_sec + t.tv_nsec; }

timespec nanos_to_timespec(int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(floor_div(ns, nanos_per_sec));
  t.tv_nsec = static_cast<long>(ns - static_cast<int64_t>(t.tv_sec) * nanos_per_sec);
  return t;
}

// While time is simulated: the monotonic clock's reading, and how far the wall clock was ahead of it at the start.
std::atomic<bool> time_is_simulated{false};
std::atomic<int64_t> simulated_monotonic_ns{0};
std::atomic<int64_t> simulated_realtime_offset_ns{0};

}  // namespace

// Both clocks start on whole seconds (the monotonic one at the next), so that a simulation whose steps are the same
// sees the same clock readings, rounded the same way, whenever it runs.
simulated_time_t::simulated_time_t() {
  guarantee(!time_is_simulated.load(), "time is simulated already");
  const int64_t monotonic = timespec_to_nanos(read_monotonic_clock());
  const int64_t offset = timespec_to_nanos(read_realtime_clock()) - monotonic;
  simulated_realtime_offset_ns.store(floor_div(offset, nanos_per_sec) * nanos_per_sec);
  simulated_monotonic_ns.store((floor_div(monotonic, nanos_per_sec) + 1) * nanos_per_sec);
  time_is_simulated.store(true);
}

simulated_time_t::~simulated_time_t() { time_is_simulated.store(false); }

void simulated_time_t::advance(int64_t nanoseconds) {
  guarantee(nanoseconds >= 0);
  simulated_monotonic_ns.fetch_add(nanoseconds);
}

timespec clock_realtime() {
  if (time_is_simulated.load()) {
    return nanos_to_timespec(simulated_monotonic_ns.load() + simulated_realtime_offset_ns.load());
  }
  return read_realtime_clock();
}

microtime_t current_microtime() {
  timespec now = clock_realtime();
  return static_cast<microtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t get_secs() { return clock_realtime().tv_sec; }

timespec clock_monotonic() {
  if (time_is_simulated.load()) return nanos_to_timespec(simulated_monotonic_ns.load());
  return read_monotonic_clock();
}

ticks_t get_ticks() { return timespec_to_nanos(clock_monotonic()); }

ticks_t secs_to_ticks(int64_t secs) { return secs * nanos_per_sec; }

double ticks_to_secs(ticks_t ticks) { return ticks / 1e9; }

timespec add_to_timespec(const timespec &ts, int32_t nanoseconds) {
  guarantee_valid_timespec(ts);
  const int64_t sum = ts.tv_nsec + static_cast<int64_t>(nanoseconds);
  const int64_t carry = floor_div(sum, nanos_per_sec);
  timespec res;
  res.tv_sec = ts.tv_sec + carry;
  res.tv_nsec = sum - carry * nanos_per_sec;
  guarantee_valid_timespec(res);
  return res;
}

timespec subtract_timespecs(const timespec &t1, const timespec &t2) {
  guarantee_valid_timespec(t1);
  guarantee_valid_timespec(t2);
  timespec res;
  res.tv_sec = t1.tv_sec - t2.tv_sec;
  res.tv_nsec = t1.tv_nsec - t2.tv_nsec;
  if (res.tv_nsec < 0) {
    res.tv_nsec += nanos_per_sec;
    --res.tv_sec;
  }
  guarantee_valid_timespec(res);
  return res;
}

namespace {

// Negative, zero or positive as t1 is before, at or after t2.
int compare_timespecs(const timespec &t1, const timespec &t2) {
  guarantee_valid_timespec(t1);
  guarantee_valid_timespec(t2);
  if (t1.tv_sec != t2.tv_sec) {
    return t1.tv_sec < t2.tv_sec ? -1 : 1;
  }
  return t1.tv_nsec < t2.tv_nsec ? -1 : (t1.tv_nsec > t2.tv_nsec ? 1 : 0);
}

}  // namespace

bool operator<(const timespec &t1, const timespec &t2) { return compare_timespecs(t1, t2) < 0; }

bool operator>(const timespec &t1, const timespec &t2) { return compare_timespecs(t1, t2) > 0; }

bool operator<=(const timespec &t1, const timespec &t2) { return compare_timespecs(t1, t2) <= 0; }

bool operator>=(const timespec &t1, const timespec &t2) { return compare_timespecs(t1, t2) >= 0; }

void format_time(const timespec &time, printf_buffer_t *buf, time_zone_mode_t zone) {
  int64_t year;
  int month, day, hour, minute, second;
  if (zone == time_zone_mode_t::utc) {
    const int64_t days = floor_div(time.tv_sec, secs_per_day);
    const int64_t secs_of_day = time.tv_sec - days * secs_per_day;
    civil_from_days(days, &year, &month, &day);
    hour = static_cast<int>(secs_of_day / 3600);
    minute = static_cast<int>(secs_of_day / 60 % 60);
    second = static_cast<int>(secs_of_day % 60);
  } else {
    struct tm t;
    guarantee_err(breakdown_local_time(time.tv_sec, &t), "localtime_s() failed.");
    year = static_cast<int64_t>(t.tm_year) + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
  }
  buf->appendf(time_format, static_cast<int>(year), month, day, hour, minute, second, time.tv_nsec);
}

std::string format_time(const timespec &time, time_zone_mode_t zone) {
  printf_buffer_t buf;
  format_time(time, &buf, zone);
  return std::string(buf.c_str(), buf.size());
}

bool parse_time(const std::string &text, time_zone_mode_t zone, timespec *out, std::string *errmsg_out) {
  int year, month, day, hour, minute, second;
  long nanoseconds;
  if (sscanf(text.c_str(), time_format, &year, &month, &day, &hour, &minute, &second, &nanoseconds) != 7) {
    *errmsg_out = "badly formatted time";
    return false;
  }
  // The field holds nine characters at most, so only a sign can take it out of range.
  if (nanoseconds < 0) {
    *errmsg_out = "invalid time";
    return false;
  }

  time_t secs;
  if (zone == time_zone_mode_t::utc) {
    secs = days_from_civil(year, month, day) * secs_per_day + static_cast<int64_t>(hour) * 3600 +
           static_cast<int64_t>(minute) * 60 + second;
  } else {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    if (!local_time_to_secs(t, &secs)) {
      *errmsg_out = "invalid time";
      return false;
    }
  }
  out->tv_sec = secs;
  out->tv_nsec = nanoseconds;
  return true;
}
