#include "base/fallback_log_writer.hpp"

#include <errno.h>
#include <stdio.h>

#include <stdexcept>

#include "base/os/filesystem.hpp"
#include "base/os/console_io.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"
#include "base/utils.hpp"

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

namespace {

// Whether one write call, which returned `written`, took the whole line; a failed or a short call gives the prefix
// and the system's text (EIO for a short one, which sets no error code).
bool wrote_whole(ssize_t written, const std::string &line, const char *error_prefix, std::string *error_out) {
  if (written >= 0 && static_cast<size_t>(written) == line.size()) return true;
  *error_out = error_prefix;
  *error_out += errno_string(written < 0 ? errno : EIO);
  return false;
}

}  // namespace

bool fallback_log_writer_t::write(const log_message_t &msg, std::string *error_out) {
  if (msg.level < log_level_debug || msg.level > log_level_error) unreachable();
  // A console that can't be written (a closed pipe, say) costs the console line only: the file line is written in
  // any case, and the console's error is the result unless the file's replaces it.
  bool console_ok = true;
  if (msg.level != log_level_info) {
    const std::string console_line = format_log_message(msg, true) + "\n";
    const console_stream_t stream = msg.level == log_level_notice ? console_stream_t::out : console_stream_t::err;
    console_ok = wrote_whole(os_write_console(stream, console_line.data(), console_line.size()), console_line,
                             "cannot write to stdout/stderr: ", error_out);
  }

  if (console_only_)
    return console_ok;
  if (log_file_.get() < 0) {
    *error_out = "cannot open or find log file";
    return false;
  }
  // A short count (a full disk, a file-size limit) loses the end of the line as a failed call loses all of it; the
  // piece that did reach the file is ended by the next write that gets anything written.
  std::string file_line = format_log_message(msg, false) + "\n";
  if (file_line_unfinished_.load()) {
    file_line.insert(0, "\n");
  }
  const ssize_t written = os_write_fd(log_file_.get(), file_line.data(), file_line.size());
  if (written > 0) {
    file_line_unfinished_.store(static_cast<size_t>(written) < file_line.size());
  }
  const bool file_ok = wrote_whole(written, file_line, "cannot write to log file: ", error_out);
  return file_ok && console_ok;
}

void fallback_log_writer_t::log(log_level_t level, const std::string &message) {
  std::string error;
  if (!write(assemble_log_message(level, message), &error)) {
    fprintf(stderr, "Previous message may not have been written to the log file (%s).\n", error.c_str());
  }
}
