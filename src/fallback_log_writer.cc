#include "fallback_log_writer.hpp"

#include <stdio.h>

#include <stdexcept>

#include "arch/os/filesystem.hpp"
#include "arch/os/console_io.hpp"
#include "containers/printf_buffer.hpp"
#include "time.hpp"
#include "utils.hpp"

fallback_log_writer_t fallback_log_writer;

fallback_log_writer_t::fallback_log_writer_t()
    : filename_("-"), start_time_(clock_monotonic()), last_timestamp_(clock_realtime()) {}

void fallback_log_writer_t::install(const std::string &logfile_name) {
  guarantee(filename_.path() == "-", "Attempted to install a fallback_log_writer_t that was already installed.");
  filename_ = base_path_t(logfile_name);
  int err = os_open_append_only(logfile_name, &log_file_);
  if (err != 0) {
    throw std::runtime_error(
        strprintf("Failed to open log file '%s': %s", logfile_name.c_str(), errno_string(err).c_str()));
  }
  filename_.make_absolute();
  err = sync_parent_directory(filename_.path());
  if (err != 0) {
    logWRN("Parent directory of log file (%s) could not be synced. (%s)\n", filename_.path().c_str(),
           errno_string(err).c_str());
  }
}

log_message_t fallback_log_writer_t::assemble_log_message(log_level_t level, const std::string &message) {
  const timespec now = clock_realtime();
  timespec timestamp;
  {
    spinlock_acq_t acq(&timestamp_lock_);
    const timespec candidate = add_to_timespec(last_timestamp_, 1);
    timestamp = candidate > now ? candidate : now;
    last_timestamp_ = timestamp;
  }
  const timespec uptime = subtract_timespecs(clock_monotonic(), start_time_);
  return log_message_t{timestamp, uptime, level, message};
}

bool fallback_log_writer_t::write(const log_message_t &msg, std::string *error_out) {
  const std::string file_line = format_log_message(msg, false) + "\n";

  if (msg.level < log_level_debug || msg.level > log_level_error) unreachable();
  if (msg.level != log_level_info) {
    const std::string console_line = format_log_message(msg, true) + "\n";
    const console_stream_t stream = msg.level == log_level_notice ? console_stream_t::out : console_stream_t::err;
    const ssize_t written = os_write_console(stream, console_line.data(), console_line.size());
    if (written < 0 || static_cast<size_t>(written) != console_line.size()) {
      *error_out = "cannot write to stdout/stderr: " + errno_string(written < 0 ? errno : EIO);
      return false;
    }
  }

  if (log_file_.get() < 0) {
    *error_out = "cannot open or find log file";
    return false;
  }
  if (os_write_fd(log_file_.get(), file_line.data(), file_line.size()) < 0) {
    *error_out = "cannot write to log file: " + errno_string(errno);
    return false;
  }
  return true;
}

void fallback_log_writer_t::log(log_level_t level, const std::string &message) {
  std::string error;
  if (!write(assemble_log_message(level, message), &error)) {
    fprintf(stderr, "Previous message may not have been written to the log file (%s).\n", error.c_str());
  }
}
