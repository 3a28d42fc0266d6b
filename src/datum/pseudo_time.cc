// The TIME pseudo-type: building and checking TIME objects, zone texts, comparison and index keys, and the bridge
// to the local date-times of Boost.Date_Time through which all calendar work runs.

#include "datum/pseudo_time.hpp"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "datum/datum_keys.hpp"
#include "datum/pseudo_time_internal.hpp"

namespace pseudo {

const char *const time_string = "TIME";
const char *const epoch_time_key = "epoch_time";
const char *const timezone_key = "timezone";

// In this order: the last is made from the first two.
const boost::posix_time::ptime epoch_ptime(boost::gregorian::date(1970, 1, 1),
                                           boost::posix_time::time_duration(0, 0, 0));
const boost::local_time::time_zone_ptr utc_zone(new boost::local_time::posix_time_zone("UTC"));
const boost::local_time::local_date_time epoch_local_date_time(epoch_ptime, utc_zone);

double round_to_milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// Puts the epoch seconds and the zone text in as given; the rounding and normalising rules
// themselves are in sanitize_time_object.
ql::datum_t make_time(double epoch_time, std::string tz) {
  std::map<datum_string_t, ql::datum_t> map;
  map.emplace(ql::datum_t::quql_type_string, ql::datum_t(time_string));
  map.emplace(datum_string_t(epoch_time_key), ql::datum_t(epoch_time));
  map.emplace(datum_string_t(timezone_key), ql::datum_t(tz));
  return ql::datum_t(std::move(map));
}

void sanitize_time_object(ql::datum_t *time) {
  r_sanity_check(time != 0);
  r_sanity_check(time->is_ptype(time_string));
  // The first problem is kept as text and raised after the walk, so that all refusals share one
  // message that also prints the object.
  std::string problem;
  bool has_epoch_time = false;
  bool has_timezone = false;
  // The walk stops at the first problem.
  for (size_t i = 0; i < time->obj_size(); ++i) {
    ql::datum_t::pair_t pair = time->get_pair(i);
    const ql::datum_t &value = pair.second;
    if (pair.first == epoch_time_key) {
      if (value.get_type() != ql::datum_t::R_NUM) {
        problem = strprintf("field `%s` must be a number (got `%s` of type %s)", epoch_time_key,
                            value.trunc_print().c_str(), value.get_type_name().c_str());
        break;
      }
      has_epoch_time = true;
      double rounded = round_to_milliseconds(value.as_num());
      if (rounded != value.as_num()) {
        // Written back only when rounding changes the number: 1.2346 becomes 1.235, while 1.5
        // leaves the object untouched.
        time->replace_field(pair.first, ql::datum_t(rounded));
      }
    } else if (pair.first == timezone_key) {
      if (value.get_type() != ql::datum_t::R_STR) {
        problem = strprintf("field `%s` must be a string (got `%s` of type %s)", timezone_key,
                            value.trunc_print().c_str(), value.get_type_name().c_str());
        break;
      }
      std::string given = value.as_str().to_std();
      std::string normalized;
      // tz_valid is used instead of normalize_time_zone so that a bad zone is reported as a
      // problem of this object, not with the zone reader's own text.
      if (!tz_valid(given, &normalized)) {
        problem = strprintf("invalid timezone string `%s`", value.trunc_print().c_str());
        break;
      }
      has_timezone = true;
      if (normalized != given) {
        // A short form is stored in full: `Z` becomes `+00:00` and `+0530` becomes `+05:30`, so
        // equal offsets end up with equal texts.
        time->replace_field(pair.first, ql::datum_t(normalized));
      }
    } else if (pair.first != ql::datum_t::quql_type_string) {
      problem = strprintf("unrecognized field `%s`", pair.first.to_std().c_str());
      break;
    }
  }
  // A missing field is considered only when the walk ran to its end; after an early stop the flags
  // may be false for fields not yet reached. With both fields missing, the epoch time is the one
  // named.
  if (problem.empty() && !has_epoch_time) {
    problem = strprintf("no field `%s`", epoch_time_key);
  } else if (problem.empty() && !has_timezone) {
    problem = strprintf("no field `%s`", timezone_key);
  }
  // The printed object can already hold a rounded or normalised value, replaced before the walk
  // met the problem.
  if (!problem.empty()) {
    rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Invalid time object constructed (%s):\n%s", problem.c_str(),
                time->trunc_print().c_str());
  }
}

int compare_times(const ql::datum_t &x, const ql::datum_t &y) {
  r_sanity_check(x.is_ptype(time_string));
  r_sanity_check(y.is_ptype(time_string));
  return x.get_field(epoch_time_key).cmp(y.get_field(epoch_time_key));
}

double time_to_epoch_time(const ql::datum_t &time) { return time.get_field(epoch_time_key).as_num(); }

ql::datum_t time_zone_of(const ql::datum_t &time) {
  r_sanity_check(time.is_ptype(time_string));
  // NOTHROW yields an empty datum for a missing field, which is turned into a proper null datum
  // here.
  ql::datum_t tz = time.get_field(timezone_key, ql::NOTHROW);
  return tz.has() ? tz : ql::datum_t::null();
}

// The key is `PTIME:` followed by the number key of the epoch seconds. The zone is left out, so
// times that compare_times finds equal get the same key.
void append_time_key(const ql::datum_t &time, std::string *out) {
  out->append("P");
  out->append(time_string);
  out->append(":");
  ql::append_number_key(time.get_field(epoch_time_key).as_num(), out);
}

// Hours are judged apart from the minutes, so 24 is accepted with any valid minutes: `+24:59`
// passes both checks.
bool hours_valid(char c1, char c2) {
  return ((c1 == '0' || c1 == '1') && c2 >= '0' && c2 <= '9') || (c1 == '2' && c2 >= '0' && c2 <= '4');
}

bool minutes_valid(char c1, char c2) { return c1 >= '0' && c1 <= '5' && c2 >= '0' && c2 <= '9'; }

void read_digits(const std::string &s, size_t n, size_t *at, std::string *out) {
  for (size_t i = 0; i < n; ++i) {
    // The position moves on before the checks, so after a failure it already stands past the
    // offending character. The bounds check must come before the character is read.
    size_t pos = (*at)++;
    rcheck_datum(pos < s.size(), ql::base_exc_t::QUERY_LOGIC,
                 "Invalid time zone string `%s`. Valid time zones are `+hh:mm`, `-hh:mm`, `+hhmm`, `-hhmm`, `+hh`, "
                 "`-hh` and `Z`.",
                 s.c_str());
    char c = s[pos];
    rcheck_datum(c >= '0' && c <= '9', ql::base_exc_t::QUERY_LOGIC,
                 "Invalid date string `%s` (got `%c` but expected a digit).", s.c_str(), c);
    if (out != nullptr) {
      out->push_back(c);
    }
  }
}

std::string normalize_time_zone(const std::string &s) {
  // A negative zero offset is refused in each of its three spellings; the positive ones, such as
  // `+00`, pass.
  rcheck_datum(s != "-00" && s != "-0000" && s != "-00:00", ql::base_exc_t::QUERY_LOGIC,
               "`%s` is not a valid time offset.", s.c_str());
  if (s == "Z") {
    return "+00:00";
  }
  rcheck_datum(!s.empty() && (s[0] == '-' || s[0] == '+'), ql::base_exc_t::QUERY_LOGIC,
               "Timezone `%s` does not start with `-` or `+`.", s.c_str());
  // The output starts with the sign, so the hour digits land at 1 and 2 and, after the colon, the
  // minute digits at 4 and 5. For `+0530` it grows from `+` to `+05`, `+05:` and `+05:30`.
  std::string out(1, s[0]);
  size_t at = 1;
  read_digits(s, 2, &at, &out);
  if (at == s.size()) {
    rcheck_datum(hours_valid(out[1], out[2]), ql::base_exc_t::QUERY_LOGIC, "Hours out of range in `%s`.", s.c_str());
    return out + ":00";
  }
  // Reading the character is within bounds: read_digits left the position at most at the end, and
  // that case has returned above. A colon with nothing after it fails in the next read_digits.
  if (s[at] == ':') {
    ++at;
  }
  out += ':';
  read_digits(s, 2, &at, &out);
  rcheck_datum(at == s.size(), ql::base_exc_t::QUERY_LOGIC, "Garbage characters `%s` at end of timezone string `%s`.",
               s.substr(at).c_str(), s.c_str());
  r_sanity_check(out.size() == 6);
  rcheck_datum(hours_valid(out[1], out[2]), ql::base_exc_t::QUERY_LOGIC, "Hours out of range in `%s`.", s.c_str());
  rcheck_datum(minutes_valid(out[4], out[5]), ql::base_exc_t::QUERY_LOGIC, "Minutes out of range in `%s`.", s.c_str());
  return out;
}

// Only datum errors count as a refusal; other exceptions pass through. On a refusal the output
// string is left unchanged.
bool tz_valid(const std::string &tz, std::string *normalized_out) {
  std::string normalized;
  try {
    normalized = normalize_time_zone(tz);
  } catch (const ql::datum_exc_t &) {
    return false;
  }
  if (normalized_out != nullptr) {
    *normalized_out = std::move(normalized);
  }
  return true;
}

void advance_ptime_by_seconds(boost::posix_time::ptime *t, double raw) {
  // A library time is a signed 64-bit count of microseconds from a day some 6700 years before 1970, whose extreme
  // values stand for the infinities and not-a-date-time, and differences of times are such counts too. Results are
  // kept within 9e18 microseconds (about 285000 years) of 1970, which leaves room for zone offsets.
  constexpr int64_t max_micros_from_epoch = 9000000000000000000;
  // The test is written as a negation so that NaN, for which both comparisons are false, is
  // refused too. It must precede the cast, since converting a double outside the 64-bit range is
  // undefined.
  if (!(raw > -9223372036854775808.0 && raw < 9223372036854775808.0)) {
    throw calendar_year_error_t();
  }
  int64_t whole = static_cast<int64_t>(raw);
  // The fraction keeps the sign of the whole part because the cast truncates towards zero: -1.25
  // gives whole -1 and micro -250000.
  int64_t micro = static_cast<int64_t>(raw * 1000000 - static_cast<double>(whole) * 1000000);
  // The sum is taken in 128 bits because the whole seconds times 1000000 can exceed 64 bits. The
  // range is checked before the time is touched, so a refused move leaves it as it was.
  __int128 result =
      static_cast<__int128>((*t - epoch_ptime).total_microseconds()) + static_cast<__int128>(whole) * 1000000 + micro;
  if (result < -max_micros_from_epoch || result > max_micros_from_epoch) {
    throw calendar_year_error_t();
  }

  // Whole seconds go in steps of at most 2^31 - 1, the range of the library's seconds count where `long` has 32 bits.
  int64_t sign = whole < 0 ? -1 : 1;
  // Negating cannot overflow here, as the range check has already bounded the whole seconds. A
  // move of 5000000000 seconds takes steps of 2147483647, 2147483647 and 705032706.
  int64_t sec = whole * sign;
  while (sec > 0) {
    int64_t step = std::min<int64_t>(sec, 2147483647);
    sec -= step;
    *t += boost::posix_time::seconds(step * sign);
  }
  r_sanity_check(sec == 0);
  *t += boost::posix_time::microseconds(micro);
}

boost::local_time::local_date_time time_to_local_date_time(const ql::datum_t &time) {
  double raw = time.get_field(epoch_time_key).as_num();
  boost::posix_time::ptime t(boost::gregorian::date(1970, 1, 1), boost::posix_time::time_duration(0, 0, 0));
  advance_ptime_by_seconds(&t, raw);
  ql::datum_t tz = time.get_field(timezone_key, ql::NOTHROW);
  if (!tz.has()) {
    return boost::local_time::local_date_time(t, utc_zone);
  }
  // The zone text is normalised again because the stored text need not be trusted to have the
  // six-character form; text that cannot be read raises a datum error.
  std::string normalized = normalize_time_zone(tz.as_str().to_std());
  boost::local_time::time_zone_ptr zone(new boost::local_time::posix_time_zone(normalized));
  // The constructor takes the time as UTC and applies the zone's offset only for the local view,
  // so the instant is unchanged.
  return boost::local_time::local_date_time(t, zone);
}

ql::datum_t local_date_time_to_time(const boost::local_time::local_date_time &t, const ql::rcheckable_t *target) {
  // Both sides are taken in UTC, so the zone does not affect the epoch seconds; it is carried over
  // separately as text.
  double seconds = static_cast<double>((t.utc_time() - epoch_local_date_time.utc_time()).total_microseconds()) / 1e6;
  std::string tz = zone_from_posix_string(t.zone_as_posix_string(), target);
  r_sanity_check(tz_valid(tz));
  return make_time(seconds, tz);
}

std::string zone_from_posix_string(std::string z, const ql::rcheckable_t *target) {
  // The library writes the minutes of a negative offset with a sign of their own: -05:-30.
  size_t colon = z.find(':');
  if (colon != std::string::npos && colon + 1 < z.size() && z[colon + 1] == '-') {
    z.erase(colon + 1, 1);
  }
  // `UTC+00` is how the library prints a zone named `UTC`, as utc_zone is, and it counts here as
  // no zone at all. A real zero offset is told apart by its text, `Z+00` or `+00`.
  if (z.empty() || z == "UTC+00") {
    rfail_target(target, ql::base_exc_t::QUERY_LOGIC,
                 "ISO 8601 string has no time zone, and no default time zone was provided.");
  }
  if (z == "Z+00") {
    return "+00:00";
  }
  std::string normalized;
  // The remaining texts are bare offsets; one without minutes is filled up, so `+05` gives
  // `+05:00`. A refusal is reported through the target, since tz_valid swallows the reader's own
  // error.
  if (!tz_valid(z, &normalized)) {
    rfail_target(target, ql::base_exc_t::QUERY_LOGIC, "Invalid ISO 8601 timezone: `%s`.", z.c_str());
  }
  return normalized;
}

// Both branches throw, as the declaration's noreturn promises; the second is reached only without
// a target.
void fail_time_logic(const ql::rcheckable_t *target, const std::exception &e) {
  if (target != nullptr) {
    rfail_target(target, ql::base_exc_t::QUERY_LOGIC, "Error in time logic: %s.", e.what());
  }
  rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Error in time logic: %s.", e.what());
}

}  // namespace pseudo
