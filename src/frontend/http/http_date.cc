// Formatting HTTP dates.

#include "frontend/http/http_date.hpp"

#include <errno.h>
#include <time.h>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"

// Splits a count of seconds into UTC calendar fields and prints them with fixed English names, so
// the process locale cannot change the text.
std::string format_http_date(int64_t secs) {
  static const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(secs);
  struct tm parts;
  errno = 0;
  guarantee_err(gmtime_r(&t, &parts) != nullptr, "gmtime_r failed");
  // tm_wday and tm_mon count from 0, matching the tables; tm_year counts from 1900, so 94 prints
  // as 1994.
  return strprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[parts.tm_wday], parts.tm_mday, months[parts.tm_mon],
                   parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}
