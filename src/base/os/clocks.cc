// The system clocks and local time conversions over the C library.

#include "base/os/clocks.hpp"

#include "base/errors.hpp"

timespec read_realtime_clock() {
  timespec ts;
  int res = clock_gettime(CLOCK_REALTIME, &ts);
  guarantee_err(res == 0, "clock_gettime(CLOCK_REALTIME) failed");
  return ts;
}

timespec read_monotonic_clock() {
  timespec ts;
  int res = clock_gettime(CLOCK_MONOTONIC, &ts);
  guarantee_err(res == 0, "clock_gettime(CLOCK_MONOTONIC) failed");
  return ts;
}

bool breakdown_local_time(time_t secs, struct tm *out) { return localtime_r(&secs, out) != nullptr; }

bool local_time_to_secs(const struct tm &local, time_t *secs_out) {
  struct tm t = local;
  t.tm_isdst = -1;
  // -1 is also the answer for one second before 1970, so failure is told by mktime leaving the weekday alone.
  t.tm_wday = -1;
  time_t secs = mktime(&t);
  if (secs == -1 && t.tm_wday == -1) {
    return false;
  }
  *secs_out = secs;
  return true;
}
