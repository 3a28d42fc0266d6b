// The log-file and console forms of a message, and reading a log-file line back.

#include "base/log_message.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"

namespace {
namespace log_message_test {

// The timestamp is fixed and has all nine digits of its fraction in use, so a loss of precision
// would show when a line is read back.
log_message_t message(log_level_t level, const std::string &text, timespec uptime = {12, 345678}) {
  return log_message_t{timespec{1502000000, 123456789}, uptime, level, text};
}

// Cuts the text out of a file line, so the cases need not spell out the time. Only the time and
// the uptime stand before the level word, so the first match is the level, even if the text
// contains the same word.
std::string file_body(const log_message_t &m) {
  const std::string line = format_log_message(m, false);
  const std::string word = log_level_to_string(m.level) + ": ";
  return line.substr(line.find(word) + word.size());
}

TEST(LogMessage, LevelWords) {
  const std::vector<std::pair<log_level_t, std::string>> levels = {{log_level_debug, "debug"},
                                                                   {log_level_info, "info"},
                                                                   {log_level_notice, "notice"},
                                                                   {log_level_warn, "warn"},
                                                                   {log_level_error, "error"}};
  for (const auto &[level, word] : levels) {
    EXPECT_EQ(word, log_level_to_string(level));
    EXPECT_EQ(level, parse_log_level(word));
  }
  // Level words must match exactly: another case, a trailing space or an empty word is refused.
  for (const std::string bad : {"fatal", "Notice", "warn ", ""}) {
    try {
      parse_log_level(bad);
      ADD_FAILURE() << bad;
    } catch (const log_read_exc_t &e) {
      EXPECT_EQ("cannot parse '" + bad + "' as log level", std::string(e.what()));
    }
  }
}

TEST(LogMessage, FileLineHasTimeUptimeAndLevel) {
  const log_message_t m = message(log_level_notice, "Server ready", {12, 345678});
  // The uptime has six decimals and is cut, not rounded: 345678 nanoseconds are 345.678
  // microseconds and print as 000345. Leading zeros are kept, so 5000 nanoseconds print as 000005.
  EXPECT_EQ(format_time(m.timestamp, time_zone_mode_t::local) + " 12.000345s notice: Server ready",
            format_log_message(m, false));
  EXPECT_NE(std::string::npos, format_log_message(message(log_level_info, "x", {3, 5000}), false).find(" 3.000005s "));
  EXPECT_NE(std::string::npos, format_log_message(message(log_level_info, "x", {0, 0}), false).find(" 0.000000s "));
}

TEST(LogMessage, BodyEscapesInTheFileAndAlignsOnTheConsole) {
  struct case_t {
    log_level_t level;
    std::string text, file, console;
  };
  // Line ends at the start and end of a text are dropped in both forms. The file keeps a message
  // on one line by escaping newlines, tabs and backslashes. The console breaks the line and
  // indents by the width of the prefix, six spaces for "warn: "; notices have no prefix. Other
  // bytes outside printable ASCII become one question mark each, so the two-byte é gives two.
  const std::vector<case_t> cases = {
      {log_level_warn, "first\nsecond\r\n", "first\\nsecond", "warn: first\n      second"},
      {log_level_notice, "\n\nlead", "lead", "lead"},
      {log_level_error, "", "", "error: "},
      {log_level_notice, "\n\n\n", "", ""},
      {log_level_debug, "a\tb\\c", "a\\tb\\\\c", "debug: a\tb\\c"},
      {log_level_notice, "caf\xc3\xa9 \x7f\x01", "caf?? ??", "caf?? ??"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.file, file_body(message(c.level, c.text))) << c.text;
    EXPECT_EQ(c.console, format_log_message(message(c.level, c.text), true)) << c.text;
  }
}

TEST(LogMessage, ParsesItsOwnLines) {
  // The text has a ": " of its own, so the parser must end the level at the first one.
  const log_message_t m = message(log_level_warn, "key: value\nnext", {42, 999999999});
  const log_message_t back = parse_log_message(format_log_message(m, false));
  EXPECT_EQ(m.timestamp.tv_sec, back.timestamp.tv_sec);
  EXPECT_EQ(m.timestamp.tv_nsec, back.timestamp.tv_nsec);
  EXPECT_EQ(42, back.uptime.tv_sec);
  // The line holds microseconds only, so 999999999 nanoseconds come back as 999999000. The
  // timestamp keeps all its digits.
  EXPECT_EQ(999999000, back.uptime.tv_nsec);
  EXPECT_EQ(log_level_warn, back.level);
  // Parsing does not undo the escapes: the newline comes back as a backslash and an n.
  EXPECT_EQ("key: value\\nnext", back.message);
}

TEST(LogMessage, RefusesMalformedLines) {
  // Formatted in local time, as the log lines are, so the cases below that get past the time fail
  // only for the part they name.
  const std::string time = format_time(timespec{1502000000, 0}, time_zone_mode_t::local);
  // The number in an error tells which step refused the line. Splitting comes first: the spaces,
  // the "s" after the uptime, the colon and the space behind the level. Only then are the parts
  // read, so a bad time is found in a line that splits well. "1.1000000s" is refused because its
  // fraction has seven digits where microseconds have six.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nospace", "cannot parse log message (1)"},
      {"a b", "cannot parse log message (2)"},
      {time + " 1.5 notice: x", "cannot parse log message (3)"},
      {time + " 1.5sx notice: x", "cannot parse log message (4)"},
      {time + " 1.5s notice x", "cannot parse log message (5)"},
      {time + " 1.5s notice:x", "cannot parse log message (6)"},
      {"2017-08-18 1.5s notice: x", "badly formatted time"},
      {time + " -1.000005s notice: x", "cannot parse log message (9)"},
      {time + " 1.00x005s notice: x", "cannot parse log message (10)"},
      {time + " 1.1000000s notice: x", "cannot parse log message (10)"},
      {time + " 1.000005s fatal: x", "cannot parse 'fatal' as log level"},
  };
  // Only log_read_exc_t is caught, so a line refused with another exception type fails the test.
  for (const auto &[line, error] : cases) {
    try {
      parse_log_message(line);
      ADD_FAILURE() << line;
    } catch (const log_read_exc_t &e) {
      EXPECT_EQ(error, std::string(e.what())) << line;
    }
  }
}

}  // namespace log_message_test
}  // namespace
