#pragma once
// The server's clocks: wall-clock time for timestamps and logs, a monotonic clock for timers and durations, the
// arithmetic on timespec values, and the text form of a point in time used by the log file.

#include <stdint.h>
#include <time.h>

#include <string>

class printf_buffer_t;

// Monotonic time in nanoseconds.
typedef int64_t ticks_t;

// Microseconds since 1970-01-01 00:00:00 UTC.
typedef uint64_t microtime_t;

enum class time_zone_mode_t { local = 0, utc = 1 };

timespec clock_realtime();
microtime_t current_microtime();
int64_t get_secs();

timespec clock_monotonic();
ticks_t get_ticks();
ticks_t secs_to_ticks(int64_t secs);
double ticks_to_secs(ticks_t ticks);

// Simulated time, for tests that run timed protocols without waiting: while one of these lives, both clocks above
// stand still and move only by advance(), and the timers of every event loop, which read the monotonic clock,
// follow them. They start on whole seconds, the monotonic clock at the next one and the wall clock less than a
// second from the real one, so that a simulation repeats itself exactly. At most one exists at a time.
class simulated_time_t {
 public:
  simulated_time_t();
  ~simulated_time_t();
  simulated_time_t(const simulated_time_t &) = delete;
  simulated_time_t &operator=(const simulated_time_t &) = delete;

  // nanoseconds >= 0.
  void advance(int64_t nanoseconds);
};

// Both keep 0 <= tv_nsec < 1000000000 and crash on inputs that break it.
timespec add_to_timespec(const timespec &ts, int32_t nanoseconds);
timespec subtract_timespecs(const timespec &t1, const timespec &t2);
bool operator<(const timespec &t1, const timespec &t2);
bool operator>(const timespec &t1, const timespec &t2);
bool operator<=(const timespec &t1, const timespec &t2);
bool operator>=(const timespec &t1, const timespec &t2);

// "%04d-%02d-%02dT%02d:%02d:%02d.%09ld", broken down in local time or in UTC.
void format_time(const timespec &time, printf_buffer_t *buf, time_zone_mode_t zone);
std::string format_time(const timespec &time, time_zone_mode_t zone);

// The inverse of format_time; on failure the error text is "badly formatted time" or "invalid time".
bool parse_time(const std::string &text, time_zone_mode_t zone, timespec *out, std::string *errmsg_out);
