// ISO 8601 text of TIME values. Parsing rewrites the text into one fully spelled-out form, checking every character,
// and hands that to the time input facet of Boost.Date_Time; printing lets the library's local-time facet write the
// time and cuts the fraction to milliseconds.

#include <locale>
#include <sstream>
#include <string>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/pseudo_time.hpp"
#include "datum/pseudo_time_internal.hpp"

namespace pseudo {

namespace {

// The classic locale with one date-time facet; the locale owns the facet.
template <class facet_t>
std::locale locale_with_facet(const char *format) {
  return std::locale(std::locale::classic(), new facet_t(format));
}

const std::locale &calendar_input_locale() {
  static const std::locale locale = locale_with_facet<boost::posix_time::time_input_facet>("%Y-%m-%dT%H:%M:%s%ZP");
  return locale;
}

const std::locale &ordinal_input_locale() {
  static const std::locale locale = locale_with_facet<boost::posix_time::time_input_facet>("%Y-%jT%H:%M:%s%ZP");
  return locale;
}

const std::locale &zoned_output_locale() {
  static const std::locale locale = locale_with_facet<boost::local_time::local_time_facet>("%Y-%m-%dT%H:%M:%S%F%Q");
  return locale;
}

const std::locale &unzoned_output_locale() {
  static const std::locale locale = locale_with_facet<boost::local_time::local_time_facet>("%Y-%m-%dT%H:%M:%S%F");
  return locale;
}

// Reads the normal form with the library's parser. The years are our calendar's to check. Boost's calendar refuses
// the times a text of the first or the last year may give (an offset moves 1400-01-01 back into 1399; day 366 or
// hour 24 of 9999 run over into 10000), so those texts are read one cycle away and the result moved back.
boost::local_time::local_date_time read_normal_form(const std::string &n, const std::locale &locale) {
  int year = std::stoi(n.substr(0, 4));
  if (year < first_calendar_year) {
    throw calendar_year_error_t();
  }
  int cycles_back = 0;
  if (year == first_calendar_year) {
    cycles_back = -1;
  } else if (year == last_calendar_year - 1) {
    cycles_back = 1;
  }
  std::string text = cycles_back == 0 ? n : std::to_string(year - cycles_back * calendar_cycle_years) + n.substr(4);

  std::istringstream stream(text);
  stream.exceptions(std::ios_base::failbit);
  stream.imbue(locale);
  boost::local_time::local_date_time t(boost::posix_time::not_a_date_time);
  stream >> t;
  if (t.is_special()) {
    return t;
  }
  if (cycles_back != 0) {
    t = boost::local_time::local_date_time(t.utc_time() + boost::gregorian::days(cycles_back * calendar_cycle_days),
                                           t.zone());
  }
  // The UTC date must be one of our calendar, as the library requires of a time read with a zone.
  calendar_date_of(t.utc_time());
  return t;
}

}  // namespace

std::string normalize_date_part(const std::string &s, iso_date_kind_t *kind_out) {
  std::string out;
  size_t at = 0;
  read_digits(s, 4, &at, &out);
  if (at == s.size()) {
    *kind_out = iso_date_kind_t::CALENDAR;
    return out + "-01-01";
  }
  bool first_hyphen = false;
  if (s[at] == '-') {
    first_hyphen = true;
    ++at;
  }
  out += '-';
  if (at < s.size() && s[at] == 'W') {
    *kind_out = iso_date_kind_t::WEEK;
    out += 'W';
    ++at;
    read_digits(s, 2, &at, &out);
    if (at == s.size()) {
      return out + "-1";
    }
    if (s[at] == '-') {
      ++at;
    }
    out += '-';
    read_digits(s, 1, &at, &out);
  } else if (s.size() - at == 3) {
    *kind_out = iso_date_kind_t::ORDINAL;
    read_digits(s, 3, &at, &out);
  } else {
    *kind_out = iso_date_kind_t::CALENDAR;
    read_digits(s, 2, &at, &out);
    if (first_hyphen && at == s.size()) {
      return out + "-01";
    }
    bool second_hyphen = false;
    if (at < s.size() && s[at] == '-') {
      second_hyphen = true;
      ++at;
    }
    out += '-';
    rcheck_datum(!(first_hyphen ^ second_hyphen), ql::base_exc_t::QUERY_LOGIC,
                 "Date string `%s` must have 0 or 2 hyphens.", s.c_str());
    read_digits(s, 2, &at, &out);
  }
  rcheck_datum(at == s.size(), ql::base_exc_t::QUERY_LOGIC, "Garbage characters `%s` at end of date string `%s`.",
               s.substr(at).c_str(), s.c_str());
  return out;
}

std::string normalize_time_part(const std::string &s) {
  std::string out;
  size_t at = 0;
  read_digits(s, 2, &at, &out);
  if (at == s.size()) {
    return out + ":00:00.000";
  }
  bool first_colon = false;
  if (s[at] == ':') {
    first_colon = true;
    ++at;
  }
  out += ':';
  read_digits(s, 2, &at, &out);
  if (at == s.size()) {
    return out + ":00.000";
  }
  bool second_colon = false;
  if (s[at] == ':') {
    second_colon = true;
    ++at;
  }
  out += ':';
  rcheck_datum(!(first_colon ^ second_colon), ql::base_exc_t::QUERY_LOGIC, "Time string `%s` must have 0 or 2 colons.",
               s.c_str());
  read_digits(s, 2, &at, &out);
  if (at < s.size() && s[at] == '.') {
    out += '.';
    ++at;
    // Milliseconds are kept; further digits are checked and dropped.
    size_t fraction_digits = 0;
    for (; at < s.size() && fraction_digits < 3; ++fraction_digits) {
      read_digits(s, 1, &at, &out);
    }
    while (at < s.size()) {
      read_digits(s, 1, &at);
    }
    out.append(3 - fraction_digits, '0');
  } else {
    out += ".000";
  }
  rcheck_datum(at == s.size(), ql::base_exc_t::QUERY_LOGIC, "Garbage characters `%s` at end of time string `%s`.",
               s.substr(at).c_str(), s.c_str());
  return out;
}

std::string normalize_iso8601(const std::string &s, const std::string &default_tz, iso_date_kind_t *kind_out) {
  size_t t_pos = s.find('T');
  std::string date = normalize_date_part(s.substr(0, t_pos), kind_out);
  if (t_pos == std::string::npos) {
    return date + "T00:00:00.000" + default_tz;
  }
  size_t zone_start = s.find('-', t_pos);
  if (zone_start == std::string::npos) {
    zone_start = s.find('+', t_pos);
  }
  if (zone_start == std::string::npos) {
    zone_start = s.find('Z', t_pos);
  }
  size_t time_length = zone_start == std::string::npos ? std::string::npos : zone_start - t_pos - 1;
  std::string time = normalize_time_part(s.substr(t_pos + 1, time_length));
  std::string zone = zone_start == std::string::npos ? default_tz : normalize_time_zone(s.substr(zone_start));
  return date + "T" + time + zone;
}

ql::datum_t parse_iso8601_time(const std::string &s, const std::string &default_tz, const ql::rcheckable_t *target) {
  return with_time_logic_guard(target, [&] {
    iso_date_kind_t kind = iso_date_kind_t::UNSET;
    std::string n;
    try {
      n = normalize_iso8601(s, default_tz, &kind);
    } catch (const ql::datum_exc_t &e) {
      rfail_target(target, ql::base_exc_t::QUERY_LOGIC, "%s", e.what());
    }
    const std::locale *locale = nullptr;
    switch (kind) {
      case iso_date_kind_t::CALENDAR:
        locale = &calendar_input_locale();
        break;
      case iso_date_kind_t::ORDINAL:
        locale = &ordinal_input_locale();
        break;
      case iso_date_kind_t::WEEK:
        rfail_target(target, ql::base_exc_t::QUERY_LOGIC,
                     "Due to limitations in the boost time library we use for parsing, we cannot support ISO week "
                     "dates right now.  Sorry about that!  Please use years, calendar dates, or ordinal dates "
                     "instead.");
        break;
      case iso_date_kind_t::UNSET:
        r_sanity_check(false);
        break;
      default:
        unreachable();
    }
    boost::local_time::local_date_time t = read_normal_form(n, *locale);
    if (t.is_special()) {
      rfail_target(target, ql::base_exc_t::QUERY_LOGIC, "Failed to parse `%s` (`%s`) as ISO 8601 time.", s.c_str(),
                   n.c_str());
    }
    return local_date_time_to_time(t, target);
  });
}

std::string format_iso8601_time(const ql::datum_t &time) {
  return with_time_logic_guard(nullptr, [&] {
    boost::local_time::local_date_time t = time_to_local_date_time(time);
    int year = calendar_date_of(t.utc_time()).year();
    rcheck_datum(year >= 0 && year <= 9999, ql::base_exc_t::QUERY_LOGIC,
                 "Year `%d` out of valid ISO 8601 range [0, 9999].", year);

    std::ostringstream stream;
    stream.exceptions(std::ios_base::failbit);
    stream.imbue(time.get_field(timezone_key, ql::NOTHROW).has() ? zoned_output_locale() : unzoned_output_locale());
    // A local date in the year 10000 (a UTC date still in 9999) is written one cycle earlier, then given its year.
    calendar_date_t local_date = calendar_date_of(t.local_time());
    if (local_date.cycles_back == 0) {
      stream << t;
    } else {
      stream << boost::local_time::local_date_time(t.utc_time() - boost::gregorian::days(calendar_cycle_days),
                                                   t.zone());
    }
    std::string r = stream.str();
    if (local_date.cycles_back != 0) {
      r = std::to_string(local_date.year()) + r.substr(4);
    }

    // The library writes microseconds; milliseconds are kept.
    size_t point = r.find('.');
    if (point == std::string::npos) {
      return r;
    }
    return r.substr(0, point + 4) + r.substr(point + 7);
  });
}

}  // namespace pseudo
