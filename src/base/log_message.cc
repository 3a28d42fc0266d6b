/*
 * Turns messages into log-file or console lines and reads log-file lines back. A file line holds
 * the time, the uptime with six decimals and an "s", the level with a colon, then the text with
 * its newlines escaped; format_log_message and parse_log_message must agree on this shape.
 * parse_log_level compares against log_level_to_string, so both directions share one spelling.
 */
#include "base/log_message.hpp"

#include <inttypes.h>

#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"
#include "base/utils.hpp"

std::string log_level_to_string(log_level_t level) {
  switch (level) {
    case log_level_debug: return "debug";
    case log_level_info: return "info";
    case log_level_notice: return "notice";
    case log_level_warn: return "warn";
    case log_level_error: return "error";
  }
  unreachable();
}

log_level_t parse_log_level(const std::string &word) {
  for (log_level_t level : {log_level_debug, log_level_info, log_level_notice, log_level_warn, log_level_error}) {
    if (word == log_level_to_string(level)) return level;
  }
  throw log_read_exc_t("cannot parse '" + word + "' as log level");
}

std::string format_log_message(const log_message_t &m, bool for_console) {
  guarantee(!(for_console && m.level == log_level_info));
  std::string prefix;
  if (for_console) {
    if (m.level != log_level_notice) prefix = strprintf("%s: ", log_level_to_string(m.level).c_str());
  } else {
    // Nanoseconds are cut to microseconds, not rounded: 345678 ns prints as .000345.
    prefix = strprintf("%s %" PRId64 ".%06llds %s: ", format_time(m.timestamp, time_zone_mode_t::local).c_str(),
                       static_cast<int64_t>(m.uptime.tv_sec), static_cast<long long>(m.uptime.tv_nsec / 1000),
                       log_level_to_string(m.level).c_str());
  }

  // Newlines around the text are dropped, so a message of newlines alone leaves just the prefix.
  size_t start = 0, end = m.message.size();
  while (start < end && m.message[start] == '\n') ++start;
  while (end > start && (m.message[end - 1] == '\n' || m.message[end - 1] == '\r')) --end;

  std::string result = prefix;
  for (size_t i = start; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(m.message[i]);
    if (c == '\n') {
      if (for_console) {
        result += '\n';
        // Continuation lines are indented by the prefix length: six spaces under "warn: ", none
        // for a notice.
        result.append(prefix.size(), ' ');
      } else {
        result += "\\n";
      }
    } else if (c == '\t') {
      result += for_console ? "\t" : "\\t";
    } else if (c == '\\') {
      // Doubling keeps a logged backslash followed by n distinct from an escaped newline in the
      // file.
      result += for_console ? "\\" : "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
      // Replacement is per byte, so a two-byte UTF-8 character becomes two question marks.
      result += '?';
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

// Each search starts after the previous hit, so colons and dots in the text do no harm. With T for
// the time, "T 12.000345s notice: hi" gives s=1, d=4, u=11 and c=19, hence 12 seconds, 345000
// nanoseconds, notice and "hi".
log_message_t parse_log_message(const std::string &line) {
  const size_t s = line.find(' ');
  if (s == std::string::npos) throw log_read_exc_t("cannot parse log message (1)");
  const size_t d = line.find('.', s + 1);
  if (d == std::string::npos) throw log_read_exc_t("cannot parse log message (2)");
  const size_t u = line.find('s', d + 1);
  if (u == std::string::npos) throw log_read_exc_t("cannot parse log message (3)");
  if (u + 1 >= line.size() || line[u + 1] != ' ') throw log_read_exc_t("cannot parse log message (4)");
  const size_t c = line.find(':', u + 2);
  if (c == std::string::npos) throw log_read_exc_t("cannot parse log message (5)");
  // This also keeps c + 2 within the line: an empty message ends right after the space and parses
  // as an empty string.
  if (c + 1 >= line.size() || line[c + 1] != ' ') throw log_read_exc_t("cannot parse log message (6)");

  log_message_t m;
  std::string error;
  if (!parse_time(line.substr(0, s), time_zone_mode_t::local, &m.timestamp, &error)) throw log_read_exc_t(error);
  uint64_t secs, micros;
  if (!strtou64_strict(line.substr(s + 1, d - s - 1), 10, &secs)) {
    throw log_read_exc_t("cannot parse log message (9)");
  }
  // More than six digits of microseconds would not make a valid time of day.
  if (!strtou64_strict(line.substr(d + 1, u - d - 1), 10, &micros) || micros >= 1000000) {
    throw log_read_exc_t("cannot parse log message (10)");
  }
  m.uptime.tv_sec = secs;
  m.uptime.tv_nsec = micros * 1000;
  m.level = parse_log_level(line.substr(u + 2, c - u - 2));
  m.message = line.substr(c + 2);
  return m;
}

bool log_time_in_range(const timespec &t) { return t.tv_nsec >= 0 && t.tv_nsec <= 999999999; }

bool log_message_times_in_range(const log_message_t &m) {
  return log_time_in_range(m.timestamp) && log_time_in_range(m.uptime);
}
