#pragma once
// Log lines that outside input can cause (a client's refused handshake or login, a path outside the file list, a
// malformed query, a connection past the cap) are limited per kind, so that a client cannot fill the log file or
// keep the log writer busy. Each kind is one log_rate_limit_t, usually a static object beside the code that logs;
// at most one line of the kind is written per interval, and the next line written says how many were held back.

#include <stdint.h>

#include <functional>
#include <string>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/os/spinlock.hpp"
#include "base/time.hpp"

class log_rate_limit_t {
 public:
  explicit log_rate_limit_t(int64_t interval_ms);

  log_rate_limit_t(const log_rate_limit_t &) = delete;
  log_rate_limit_t &operator=(const log_rate_limit_t &) = delete;

  // Whether a line of this kind may be written at the monotonic time `now`; when it may, *suppressed_out is the
  // number of lines of the kind held back since the last one written. Safe to call on any thread.
  bool admit(ticks_t now, uint64_t *suppressed_out);

 private:
  spinlock_t lock_;
  const ticks_t interval_;
  bool any_admitted_ = false;
  ticks_t last_admitted_ = 0;
  uint64_t suppressed_ = 0;
};

// Logs the line when the limit admits it now, with " (N similar messages suppressed)" after it when lines of the
// kind were held back since the last one.
void log_rate_limited(log_rate_limit_t *limit, log_level_t level, const char *format, ...) QM_PRINTF_FORMAT(3, 4);

// The same for a line that is costly to make (one with a formatted stack): make_text runs only when the limit admits
// the line.
void log_rate_limited_text(log_rate_limit_t *limit, log_level_t level, const std::function<std::string()> &make_text);
