#pragma once
// One logged message, its two text forms (a line of the log file and a line of the console) and the parser that
// turns a log-file line back into a message.

#include <time.h>

#include <stdexcept>
#include <string>

#include "base/logger.hpp"

struct log_message_t {
  timespec timestamp;  // wall-clock time, strictly increasing within one process
  timespec uptime;     // time since the process started, from the monotonic clock
  log_level_t level;
  std::string message;  // as logged, unescaped
};

class log_read_exc_t : public std::runtime_error {
 public:
  explicit log_read_exc_t(const std::string &msg) : std::runtime_error(msg) {}
};

std::string log_level_to_string(log_level_t level);
// Throws log_read_exc_t for anything but one of the five level words.
log_level_t parse_log_level(const std::string &word);

// The line without its final newline: the log-file form, or with for_console the console form (never for info).
std::string format_log_message(const log_message_t &m, bool for_console);
// Throws log_read_exc_t for a line that is not in the log-file form.
log_message_t parse_log_message(const std::string &line);

// Whether the nanoseconds lie in 0..999999999, as comparing and printing a time requires; of both times of a
// message.
bool log_time_in_range(const timespec &t);
bool log_message_times_in_range(const log_message_t &m);
