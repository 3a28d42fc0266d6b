#pragma once
// The geometry kernel's checks and diagnostics. A failed check composes "[HH:MM:SS] file:line: Check failed: cond"
// with whatever is streamed after it, reports it as "Fatal S2 error: %s" through the crash reporter and ends the
// process; checks guard the kernel's own invariants only, never a user's geometry. Warnings are discarded.

#include <ostream>
#include <sstream>

#include "base/errors.hpp"

namespace geo {

// The message of a failed check; its destructor reports it and ends the process.
class FatalLogMessage {
 public:
  FatalLogMessage(const char *file, int line);
  FatalLogMessage(const FatalLogMessage &) = delete;
  FatalLogMessage &operator=(const FatalLogMessage &) = delete;
  [[noreturn]] ~FatalLogMessage();
  std::ostream &stream() { return text_; }

 private:
  std::ostringstream text_;
};

// A stream that takes anything and keeps nothing: the kernel's non-fatal diagnostics go nowhere.
class DiscardedLogMessage {
 public:
  DiscardedLogMessage() : stream_(nullptr) {}
  std::ostream &stream() { return stream_; }

 private:
  std::ostream stream_;
};

// Turns the streamed expression into a statement of type void, so that it can stand in a conditional.
struct LogMessageVoidify {
  void operator&(std::ostream &) {}
};

}  // namespace geo

#define S2_FATAL() ::geo::FatalLogMessage(__FILE__, __LINE__).stream()

#define S2_CHECK(cond) QM_LIKELY(cond) ? (void)0 : ::geo::LogMessageVoidify() & S2_FATAL() << "Check failed: " #cond " "

#define S2_CHECK_OP(a, op, b) S2_CHECK((a)op(b))
#define S2_CHECK_EQ(a, b) S2_CHECK_OP(a, ==, b)
#define S2_CHECK_NE(a, b) S2_CHECK_OP(a, !=, b)
#define S2_CHECK_LE(a, b) S2_CHECK_OP(a, <=, b)
#define S2_CHECK_LT(a, b) S2_CHECK_OP(a, <, b)
#define S2_CHECK_GE(a, b) S2_CHECK_OP(a, >=, b)
#define S2_CHECK_GT(a, b) S2_CHECK_OP(a, >, b)

#define S2_WARNING() ::geo::DiscardedLogMessage().stream()
