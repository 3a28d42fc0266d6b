#pragma once
// Dates in HTTP headers: the IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT".

#include <stdint.h>

#include <string>

// The time (seconds since 1970) in UTC.
std::string format_http_date(int64_t secs);
