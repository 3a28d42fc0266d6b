#pragma once
// The process-wide log writer that exists from program start to exit: it owns the log file, the console and the
// timestamp rule, and performs every actual write of a log line.

#include <atomic>
#include <string>

#include "base/base_path.hpp"
#include "base/log_message.hpp"
#include "base/os/io_utils.hpp"
#include "base/os/spinlock.hpp"

class fallback_log_writer_t {
 public:
  fallback_log_writer_t();

  // Opens the log file for appending; throws std::runtime_error when it cannot. Installing twice is a broken
  // invariant.
  void install(const std::string &logfile_name);
  // For a process without a log file of its own (a worker, whose console goes to the server's log): lines go to the
  // console alone, and the missing file is no failure.
  void write_to_console_only() { console_only_ = true; }

  // Stamps a message: timestamps of one process rise by at least a nanosecond, also when the clock steps back.
  log_message_t assemble_log_message(log_level_t level, const std::string &message);

  // Writes the console line, then the file line (also when the console line failed); false with the error text when
  // either could not be written whole, the file's error taking precedence.
  bool write(const log_message_t &msg, std::string *error_out);

  // Assembles and writes; a failure is reported on standard error.
  void log(log_level_t level, const std::string &message);

  const base_path_t &filename() const { return filename_; }

 private:
  base_path_t filename_;
  timespec start_time_;
  timespec last_timestamp_;
  spinlock_t timestamp_lock_;
  scoped_fd_t log_file_;
  bool console_only_ = false;
  // The last file line was cut short (a full disk, a file-size limit): the next write starts on a new line, so that
  // it is not glued to the piece.
  std::atomic<bool> file_line_unfinished_{false};
};

// The one instance.
extern fallback_log_writer_t fallback_log_writer;
