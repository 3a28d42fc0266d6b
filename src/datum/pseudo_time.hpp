#pragma once
// The TIME pseudo-type: objects {"$quql_type$": "TIME", "epoch_time", "timezone"} with millisecond resolution,
// compared and keyed by "epoch_time" alone; their ISO 8601 text, arithmetic and calendar fields.

#include <string>

#include "datum/datum.hpp"
#include "datum/error.hpp"

namespace pseudo {

extern const char *const time_string;
extern const char *const epoch_time_key;
extern const char *const timezone_key;

// A new TIME; the epoch seconds are rounded to milliseconds and the zone text normalised.
ql::datum_t make_time(double epoch_time, std::string tz);
// Checks a TIME object still owned by its builder and normalises its values in place.
void sanitize_time_object(ql::datum_t *time);
int compare_times(const ql::datum_t &x, const ql::datum_t &y);
double time_to_epoch_time(const ql::datum_t &time);
// The "timezone" datum, or null when the object has none.
ql::datum_t time_zone_of(const ql::datum_t &time);
// Appends the index-key encoding of the time.
void append_time_key(const ql::datum_t &time, std::string *out);

// A TIME from ISO 8601 text; the default zone text (empty for none) applies when the text carries no zone. Errors
// are reported through the target.
ql::datum_t parse_iso8601_time(const std::string &text, const std::string &default_tz, const ql::rcheckable_t *target);
// The ISO 8601 text of a TIME: YYYY-MM-DDTHH:MM:SS, the milliseconds when there are any, and the offset.
std::string format_iso8601_time(const ql::datum_t &time);

// The current time in "+00:00".
ql::datum_t current_time();
// The TIME of a wall-clock time in the given zone. Hours, minutes and seconds may lie outside their usual ranges.
ql::datum_t make_time_from_fields(int year, int month, int day, int hours, int minutes, double seconds, std::string tz,
                                  const ql::rcheckable_t *target);
// A TIME moved by a number of seconds; the TIME may come first or second.
ql::datum_t add_to_time(const ql::datum_t &x, const ql::datum_t &y);
// The seconds between two TIMEs, or a TIME moved back by a number of seconds.
ql::datum_t subtract_from_time(const ql::datum_t &time, const ql::datum_t &x);
// The same instant shown in another zone.
ql::datum_t with_time_zone(const ql::datum_t &t, const ql::datum_t &tz);
// The TIME of the local midnight that starts the time's day.
ql::datum_t start_of_day(const ql::datum_t &t, const ql::rcheckable_t *target);
// The seconds since the local midnight, as a number datum.
ql::datum_t seconds_into_day(const ql::datum_t &t);

// The calendar fields of a time, in its own zone. Any int converts to the type; only these codes name fields.
enum time_component_t : int {
  YEAR = 0,
  MONTH = 1,
  DAY = 2,
  // Monday 1 to Sunday 7.
  DAY_OF_WEEK = 3,
  DAY_OF_YEAR = 4,
  HOURS = 5,
  MINUTES = 6,
  // With the millisecond fraction.
  SECONDS = 7,
};
double time_component(const ql::datum_t &t, time_component_t component);

}  // namespace pseudo
