#pragma once
// The one logging entry of the server: every subsystem logs through log_formatted with a level and a printf-style
// format. Until a coroutine log writer is installed on a thread, and on a thread that is reporting a crash, the text
// is written synchronously by the process-wide fallback writer (console and log file).

#include <stdarg.h>

#include <string>

#include "base/errors.hpp"

enum log_level_t {
  log_level_debug = 0,
  log_level_info = 1,
  log_level_notice = 2,
  log_level_warn = 3,
  log_level_error = 4
};

// The source file and line are accepted for the callers' convenience; they appear in no output.
void log_formatted(const char *src_file, int src_line, log_level_t level, const char *format, ...)
    QM_PRINTF_FORMAT(4, 5);
void log_formatted_va(const char *src_file, int src_line, log_level_t level, const char *format, va_list args)
    QM_PRINTF_FORMAT(4, 0);

#define logDBG(...) log_formatted(__FILE__, __LINE__, log_level_debug, __VA_ARGS__)
#define logINF(...) log_formatted(__FILE__, __LINE__, log_level_info, __VA_ARGS__)
#define logNTC(...) log_formatted(__FILE__, __LINE__, log_level_notice, __VA_ARGS__)
#define logWRN(...) log_formatted(__FILE__, __LINE__, log_level_warn, __VA_ARGS__)
#define logERR(...) log_formatted(__FILE__, __LINE__, log_level_error, __VA_ARGS__)

// While one of these exists on a thread, that thread's log calls are written synchronously by the fallback writer,
// so that what is logged is on the console and on disk before the next statement runs.
class scoped_log_writer_block_t {
 public:
  scoped_log_writer_block_t();
  ~scoped_log_writer_block_t();
  scoped_log_writer_block_t(const scoped_log_writer_block_t &) = delete;
  scoped_log_writer_block_t &operator=(const scoped_log_writer_block_t &) = delete;
};

int TLS_get_log_writer_block();

// A writer that takes over the log calls of the threads it is installed on (the thread-pool writer, while the server
// runs). It is handed each formatted text on the calling thread and must not block.
class thread_log_writer_t {
 public:
  virtual void take_log_message(log_level_t level, std::string &&text) = 0;

 protected:
  virtual ~thread_log_writer_t() = default;
};

// The writer installed on the calling thread, or null.
thread_log_writer_t *TLS_get_thread_log_writer();
void TLS_set_thread_log_writer(thread_log_writer_t *writer);

// Opens the log file for appending; throws std::runtime_error "Failed to open log file '%s': %s" when it cannot.
void install_fallback_log_writer(const std::string &logfile_name);
// For a worker process: its log lines go to its console (which the server copies into its own log) and nowhere else.
void write_log_to_console_only();
