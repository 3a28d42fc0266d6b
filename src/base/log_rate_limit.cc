/*
 * Decides under a spinlock whether a line may go out and counts those that may not. Both logging
 * functions call admit first and build the text only for an admitted line, after the lock is
 * released; write_admitted then adds the count.
 */
#include "base/log_rate_limit.hpp"

#include <inttypes.h>
#include <stdarg.h>

#include <string>
#include <utility>

#include "base/containers/printf_buffer.hpp"

log_rate_limit_t::log_rate_limit_t(int64_t interval_ms) : interval_(interval_ms * 1000000) {}

bool log_rate_limit_t::admit(ticks_t now, uint64_t *suppressed_out) {
  spinlock_acq_t acq(&lock_);
  if (any_admitted_ && now - last_admitted_ < interval_) {
    ++suppressed_;
    return false;
  }
  any_admitted_ = true;
  last_admitted_ = now;
  *suppressed_out = suppressed_;
  suppressed_ = 0;
  return true;
}

namespace {

// Writes an admitted line, with the count of the lines held back before it.
void write_admitted(log_level_t level, uint64_t suppressed, std::string text) {
  if (suppressed > 0) {
    // The text may end in a newline; the count goes before it.
    const bool newline = !text.empty() && text.back() == '\n';
    if (newline) {
      text.pop_back();
    }
    text += strprintf(" (%" PRIu64 " similar messages suppressed)", suppressed);
    if (newline) {
      text += '\n';
    }
  }
  // The finished text goes in as an argument, because a percent sign in it must not be read as a
  // format.
  log_formatted(__FILE__, __LINE__, level, "%s", text.c_str());
}

}  // namespace

void log_rate_limited(log_rate_limit_t *limit, log_level_t level, const char *format, ...) {
  uint64_t suppressed;
  if (!limit->admit(get_ticks(), &suppressed)) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::string text = vstrprintf(format, args);
  va_end(args);
  write_admitted(level, suppressed, std::move(text));
}

void log_rate_limited_text(log_rate_limit_t *limit, log_level_t level, const std::function<std::string()> &make_text) {
  uint64_t suppressed;
  if (!limit->admit(get_ticks(), &suppressed)) {
    return;
  }
  write_admitted(level, suppressed, make_text());
}
