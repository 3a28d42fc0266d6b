/*
 * Formats each log call on the calling thread and hands the text to that thread's installed writer
 * or, with none installed or a block in force, to the process-wide fallback writer. Both values
 * that decide this are thread-local, so they need no lock.
 */
#include "base/logger.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/fallback_log_writer.hpp"

namespace {
// A count rather than a flag, so that blocks nest: when the inner of two ends, it falls from 2 to
// 1 and lines stay synchronous.
thread_local int log_writer_block = 0;
thread_local thread_log_writer_t *thread_log_writer = nullptr;
}  // namespace

int TLS_get_log_writer_block() { return log_writer_block; }

thread_log_writer_t *TLS_get_thread_log_writer() { return thread_log_writer; }

// Only the pointer is kept: the writer must stay alive until another one or null is set.
void TLS_set_thread_log_writer(thread_log_writer_t *writer) { thread_log_writer = writer; }

scoped_log_writer_block_t::scoped_log_writer_block_t() { ++log_writer_block; }

scoped_log_writer_block_t::~scoped_log_writer_block_t() {
  --log_writer_block;
  guarantee(TLS_get_log_writer_block() >= 0);
}

void log_formatted(const char *src_file, int src_line, log_level_t level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted_va(src_file, src_line, level, format, args);
  va_end(args);
}

void log_formatted_va(const char *, int, log_level_t level, const char *format, va_list args) {
  std::string text = vstrprintf(format, args);
  if (thread_log_writer != nullptr && log_writer_block == 0) {
    thread_log_writer->take_log_message(level, std::move(text));
  } else {
    fallback_log_writer.log(level, text);
  }
}

void install_fallback_log_writer(const std::string &logfile_name) { fallback_log_writer.install(logfile_name); }

void write_log_to_console_only() { fallback_log_writer.write_to_console_only(); }
