#pragma once
// The system clocks and the local time zone, for the time utilities.

#include <time.h>

// Wall-clock time since 1970-01-01 00:00:00 UTC.
timespec read_realtime_clock();
// A clock that never goes backwards, for timers and durations.
timespec read_monotonic_clock();

// Breaks seconds since 1970 down in the local time zone; false (with errno set) when the system cannot.
bool breakdown_local_time(time_t secs, struct tm *out);
// The inverse for a local broken-down time, the daylight-saving flag left to the system; false when the time cannot
// be represented.
bool local_time_to_secs(const struct tm &local, time_t *secs_out);
