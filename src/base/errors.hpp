#pragma once
// Broken-invariant checks and the crash reporter. A failed check reports what failed, where, and the call stack,
// then ends the process. These are for invariants the program itself keeps, never for bad input.

#include <cerrno>
#include <string>

#define QM_LIKELY(x) __builtin_expect(!!(x), 1)
#define QM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define QM_PRINTF_FORMAT(fmt_index, args_index) __attribute__((format(printf, fmt_index, args_index)))

// What a crash report takes from the runtime, which stands above these checks: the reporting thread's number and the
// text of its call stack. The runtime installs them when it starts; until then a report names thread -1 and says that
// it has no back-trace. Either may be null.
struct crash_report_hooks_t {
  int (*thread_id)();
  std::string (*backtrace)();
};
void set_crash_report_hooks(const crash_report_hooks_t &hooks);

// Writes the crash report for a failure at file:line through the log (synchronously, at level error) and returns;
// the caller ends the process right after.
void report_fatal_error(const char *file, int line, const char *format, ...) QM_PRINTF_FORMAT(3, 4);

// The same for failures the user must fix: no place and no back-trace.
void report_user_error(const char *format, ...) QM_PRINTF_FORMAT(1, 2);

// Ends the process with the status while other threads and coroutines may still be running: the standard streams are
// flushed and the quick-exit handlers run, but not the destructors of static objects, which those may be using.
[[noreturn]] void exit_quickly(int status);

// The same with status 1, after a user error has been reported.
[[noreturn]] void exit_after_user_error();

// Ends the process abnormally at once; used after a report has been written.
[[noreturn]] void crash_now();

// The bodies of the check macros below: they format the report's message and end the process.
[[noreturn]] void guarantee_failed(const char *file, int line, const char *condition, const char *format, ...)
    QM_PRINTF_FORMAT(4, 5);
[[noreturn]] void guarantee_failed_with_errno(const char *file, int line, const char *condition, int error_number,
                                              const char *format, ...) QM_PRINTF_FORMAT(5, 6);
[[noreturn]] void crash_with_message(const char *file, int line, const char *prefix, const char *format, ...)
    QM_PRINTF_FORMAT(4, 5);

// "Guarantee failed: [cond] message"; the message is an optional printf format with its arguments.
#define guarantee(cond, ...)                                                      \
  do {                                                                            \
    if (QM_UNLIKELY(!(cond))) {                                                   \
      guarantee_failed(__FILE__, __LINE__, #cond, "" __VA_ARGS__);                \
    }                                                                             \
  } while (0)

// "Guarantee failed: [cond]  (errno %d - %s) message" with the current errno.
#define guarantee_err(cond, ...)                                                  \
  do {                                                                            \
    if (QM_UNLIKELY(!(cond))) {                                                   \
      int guarantee_errno_ = errno;                                               \
      guarantee_failed_with_errno(__FILE__, __LINE__, #cond, guarantee_errno_,    \
                                  "" __VA_ARGS__);                                \
    }                                                                             \
  } while (0)

// The same with an explicit error number, for calls that return one (the POSIX thread calls).
#define guarantee_xerr(cond, err, ...)                                            \
  do {                                                                            \
    if (QM_UNLIKELY(!(cond))) {                                                   \
      guarantee_failed_with_errno(__FILE__, __LINE__, #cond, (err),               \
                                  "" __VA_ARGS__);                                \
    }                                                                             \
  } while (0)

// "Unreachable code: message" for branches that cannot be taken.
#define unreachable(...) crash_with_message(__FILE__, __LINE__, "Unreachable code: ", "" __VA_ARGS__)

// Any message, reported the same way.
#define crash(...) crash_with_message(__FILE__, __LINE__, "", "" __VA_ARGS__)

// The C library's error text for an error number, written into the caller's buffer (callers pass 250 bytes).
const char *errno_string_into_buffer(int error_number, char *buffer, unsigned long length);

int get_errno();
void set_errno(int value);
