#pragma once
// Reading the log file back from its end: a reader that hands out the file's lines last to first through one
// 4096-byte buffer, and the scan that picks the newest messages of a time window from them. The scan runs on a
// blocking thread while the writer keeps appending; it sees the file as it was when it began.

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log_message.hpp"
#include "base/os/io_utils.hpp"

// Throws log_read_exc_t "file IO error: <text> (errno = <the text of errno>)" unless ok.
void check_log_io(bool ok, const std::string &text);

class reverse_line_reader_t {
 public:
  static constexpr int32_t chunk_size = 4096;

  // Takes the open file and steps back over the end of its last line: a last line without a final newline is not
  // returned. Throws log_read_exc_t when the file can't be read.
  explicit reverse_line_reader_t(scoped_fd_t &&file);

  // The line before the last one returned, without its newline; false once the start of the file is reached.
  bool get_next(std::string *line_out);

 private:
  // Loads the chunk before the current one; false at the start of the file.
  bool read_previous_chunk();
  void read_chunk(int64_t offset, int32_t length);

  scoped_fd_t file_;
  std::vector<char> buffer_;
  // The bytes at the start of the buffer not yet handed out in lines.
  int32_t unscanned_;
  int64_t current_chunk_start_;
};

// The messages of the log file at the path whose timestamps lie in [min_timestamp, max_timestamp], newest first,
// from at most max_lines lines counted from the end (every line counts, kept or not). The scan stops at the first
// message older than min_timestamp, and once cancel is set. A line that can't be parsed is skipped and its error
// described in parse_error_out (the last one wins; empty when every line parsed). Throws log_read_exc_t when the
// file can't be opened or read.
std::vector<log_message_t> tail_log_file(const std::string &path, int32_t max_lines, const timespec &min_timestamp,
                                         const timespec &max_timestamp, const std::atomic<bool> &cancel,
                                         std::string *parse_error_out);
