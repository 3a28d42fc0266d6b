/*
 * Failed checks are formatted here, reported through the log and followed by the end of the
 * process. The guarantee and crash macros reach vcrash_with_prefix, which joins prefix and
 * message, has report_fatal_error write the report, and then aborts; user errors are reported
 * without a place or call stack, and the caller chooses the exit. A flag on each thread sends any
 * second report straight to stderr.
 */
#include "base/errors.hpp"

#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/version.hpp"

namespace {

// Set by the first report on a thread, so that a failure inside the reporting path cannot recurse.
thread_local bool crashed = false;

std::atomic<int (*)()> thread_id_hook(nullptr);
std::atomic<std::string (*)()> backtrace_hook(nullptr);

void write_version_line() { fprintf(stderr, "Version: %s\n", QUILLMOOR_VERSION_BANNER); }

}  // namespace

void set_crash_report_hooks(const crash_report_hooks_t &hooks) {
  // The two hooks are stored separately, so a report running at the same moment may see one
  // installed and the other not; each is therefore tested for null on its own.
  thread_id_hook.store(hooks.thread_id);
  backtrace_hook.store(hooks.backtrace);
}

static void vreport_fatal_error(const char *file, int line, const char *format, va_list args) {
  write_version_line();
  // A failure inside the logger or a hook comes back here on the same thread. It prints its
  // message without touching either again and returns, so that its caller can end the process.
  if (crashed) {
    fprintf(stderr, "Crashing while already crashed. Printing error message to stderr.\n");
    vfprintf(stderr, format, args);
    return;
  }
  // This must precede the log and hook calls below, or a failure in one of them would start
  // another full report, and so on without end.
  crashed = true;
  scoped_log_writer_block_t block;
  // Loading each hook once means that the pointer tested is the pointer called.
  int (*thread_id)() = thread_id_hook.load();
  std::string (*backtrace)() = backtrace_hook.load();
  logERR("Error in thread %d in %s at line %d:", thread_id != nullptr ? thread_id() : -1, file, line);
  log_formatted_va(__FILE__, __LINE__, log_level_error, format, args);
  logERR("Backtrace:");
  logERR("%s", backtrace != nullptr ? backtrace().c_str() : "(none: the runtime has not started)");
  logERR("Exiting.");
}

void report_fatal_error(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport_fatal_error(file, line, format, args);
  va_end(args);
}

void report_user_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  write_version_line();
  if (crashed) {
    fprintf(stderr, "Crashing while already crashed. Printing error message to stderr.\n");
    vfprintf(stderr, format, args);
  } else {
    crashed = true;
    scoped_log_writer_block_t block;
    log_formatted_va(__FILE__, __LINE__, log_level_error, format, args);
  }
  va_end(args);
}

void exit_quickly(int status) {
  // Flushed by hand because std::quick_exit is not bound to write out buffered stdio output.
  fflush(nullptr);
  std::quick_exit(status);
}

void exit_after_user_error() { exit_quickly(1); }

// abort raises SIGABRT and runs neither static destructors nor the exit and quick-exit handlers.
void crash_now() { abort(); }

namespace {

// Reports prefix + the formatted message, then ends the process.
[[noreturn]] void vcrash_with_prefix(const char *file, int line, const char *prefix, const char *format,
                                     va_list args) {
  // The message is formatted in full first, then passed on as a %s argument, so a percent sign in
  // the prefix (a condition such as "n % 2 == 0") is not read as a format.
  printf_buffer_t message(args, format);
  report_fatal_error(file, line, "%s%s", prefix, message.c_str());
  crash_now();
}

}  // namespace

void guarantee_failed(const char *file, int line, const char *condition, const char *format, ...) {
  printf_buffer_t prefix("Guarantee failed: [%s] ", condition);
  va_list args;
  va_start(args, format);
  vcrash_with_prefix(file, line, prefix.c_str(), format, args);
}

void guarantee_failed_with_errno(const char *file, int line, const char *condition, int error_number,
                                 const char *format, ...) {
  char errbuf[250];
  printf_buffer_t prefix("Guarantee failed: [%s]  (errno %d - %s) ", condition, error_number,
                         errno_string_into_buffer(error_number, errbuf, sizeof(errbuf)));
  va_list args;
  va_start(args, format);
  vcrash_with_prefix(file, line, prefix.c_str(), format, args);
}

void crash_with_message(const char *file, int line, const char *prefix, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vcrash_with_prefix(file, line, prefix, format, args);
}

const char *errno_string_into_buffer(int error_number, char *buffer, unsigned long length) {
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char *text = strerror_r(error_number, buffer, length);
  // Copying a static text over means that the result is the caller's buffer in either case, cut to
  // its length if need be.
  if (text != buffer) {
    snprintf(buffer, length, "%s", text);
  }
  return buffer;
}

int get_errno() { return errno; }

void set_errno(int value) { errno = value; }

namespace boost {

// The hooks through which the Boost libraries report a failed assertion.
void assertion_failed(const char *expr, const char *function, const char *file, long line) {
  // Boost expects this hook to be supplied by the program; it gives the same report and abort as a
  // failed guarantee, with the function's name added.
  report_fatal_error(file, line, "BOOST_ASSERT failure in '%s': %s", function, expr);
  crash_now();
}

void assertion_failed_msg(const char *expr, const char *msg, const char *function, const char *file, long line) {
  report_fatal_error(file, line, "BOOST_ASSERT failure in '%s': %s (%s)", function, expr, msg);
  crash_now();
}

}  // namespace boost
