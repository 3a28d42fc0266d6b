// The geometry kernel's fatal report: local time, place, the message, then the crash reporter.

#include "geo/kernel/base/logging.hpp"

#include <time.h>

#include <cstdio>

#include "base/os/clocks.hpp"

namespace geo {

FatalLogMessage::FatalLogMessage(const char *file, int line) {
  struct tm local = {};
  if (!breakdown_local_time(read_realtime_clock().tv_sec, &local)) {
    local = {};
  }
  char clock[16];
  snprintf(clock, sizeof(clock), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  text_ << "[" << clock << "] " << file << ":" << line << ": ";
}

FatalLogMessage::~FatalLogMessage() {
  const std::string text = text_.str();
  report_fatal_error(__FILE__, __LINE__, "Fatal S2 error: %s", text.c_str());
  crash_now();
}

}  // namespace geo
