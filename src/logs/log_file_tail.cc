// Reading the log file back from its end.

#include "logs/log_file_tail.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/time.hpp"
#include "base/utils.hpp"

// Reads a log file from its end, so that the newest messages are found without going through the
// whole file. The line reader loads one chunk at a time and steps towards the start, joining lines
// that cross chunks; the tail function parses each line and filters it by time. IO failures leave
// as log_read_exc_t whose text includes errno, so errno must be set before a failed check is
// reported.
void check_log_io(bool ok, const std::string &text) {
  if (!ok) {
    throw log_read_exc_t("file IO error: " + text + " (errno = " + errno_string(errno) + ")");
  }
}

namespace {

// A positioned read of the whole length; -1 with errno EIO when the call fails.
int64_t read_at(int fd, char *buffer, int32_t length, int64_t offset) {
  guarantee(offset >= 0);
  int64_t done = 0;
  while (done < length) {
    const ssize_t res = ::pread(fd, buffer + done, static_cast<size_t>(length - done), offset + done);
    if (res < 0 && errno == EINTR) continue;
    if (res < 0) {
      logERR("pread failed: %s\n", errno_string(errno).c_str());
      errno = EIO;
      return -1;
    }
    // End of file gives a short count, which read_chunk turns into an error.
    if (res == 0) break;
    done += res;
  }
  return done;
}

}  // namespace

reverse_line_reader_t::reverse_line_reader_t(scoped_fd_t &&file)
    : file_(file.release()), buffer_(chunk_size), unscanned_(0), current_chunk_start_(0) {
  struct stat info;
  guarantee_err(fstat(file_.get(), &info) == 0, "fstat of the log file failed");
  const int64_t size = info.st_size;
  if (size == 0) return;
  // The first read takes the odd remainder, so that all chunk starts are multiples of chunk_size
  // and the walk ends exactly at 0. With chunks of 100, a file of 250 bytes is read at 200 (50
  // bytes), 100 and 0.
  const int32_t length = size % chunk_size == 0 ? chunk_size : static_cast<int32_t>(size % chunk_size);
  current_chunk_start_ = size - length;
  read_chunk(current_chunk_start_, length);
  // Back over the end of the last line, through one newline.
  for (;;) {
    // Text after the last newline, such as a line still being written, is passed over; a file
    // without a newline yields no lines.
    if (unscanned_ == 0 && !read_previous_chunk()) return;
    --unscanned_;
    if (buffer_[unscanned_] == '\n') break;
  }
  // Keeps the rule that unscanned_ is 0 only at the start of the file, which get_next checks.
  if (unscanned_ == 0) read_previous_chunk();
}

void reverse_line_reader_t::read_chunk(int64_t offset, int32_t length) {
  const int64_t res = read_at(file_.get(), buffer_.data(), length, offset);
  // A short read sets no errno, so the message would show a stale one.
  if (res >= 0 && res < length) errno = EIO;
  check_log_io(res == length, "could not read from file");
  unscanned_ = length;
}

bool reverse_line_reader_t::read_previous_chunk() {
  if (current_chunk_start_ == 0) return false;
  current_chunk_start_ -= chunk_size;
  read_chunk(current_chunk_start_, chunk_size);
  return true;
}

// unscanned_ is the end of the line to return, its newline excluded. For "ab\ncd\n" it starts at
// 5; the newline at 2 gives "cd" and becomes the new end, then "ab" is returned, then false.
bool reverse_line_reader_t::get_next(std::string *line_out) {
  if (unscanned_ == 0) {
    guarantee(current_chunk_start_ == 0);
    return false;
  }
  line_out->clear();
  for (;;) {
    int32_t i = unscanned_ - 1;
    while (i >= 0 && buffer_[i] != '\n') --i;
    if (i >= 0) {
      line_out->insert(0, buffer_.data() + i + 1, static_cast<size_t>(unscanned_ - i - 1));
      unscanned_ = i;
      if (unscanned_ == 0) read_previous_chunk();
      return true;
    }
    // The line began in an earlier chunk; its pieces are put in front as they are found.
    line_out->insert(0, buffer_.data(), static_cast<size_t>(unscanned_));
    unscanned_ = 0;
    if (!read_previous_chunk()) return true;
  }
}

std::vector<log_message_t> tail_log_file(const std::string &path, int32_t max_lines, const timespec &min_timestamp,
                                         const timespec &max_timestamp, const std::atomic<bool> &cancel,
                                         std::string *parse_error_out) {
  parse_error_out->clear();
  scoped_fd_t fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    logWRN("open failed: %s", errno_string(errno).c_str());
    errno = EIO;
    check_log_io(false, "could not open '" + path + "' for reading.");
  }
  reverse_line_reader_t reader(std::move(fd));
  std::vector<log_message_t> result;
  std::string line;
  // Every line read counts, including those skipped below. Cancelling returns what was gathered so
  // far.
  while (max_lines-- > 0) {
    if (!reader.get_next(&line) || cancel.load(std::memory_order_relaxed)) break;
    if (line.empty()) continue;
    log_message_t message;
    try {
      message = parse_log_message(line);
      // Times outside a second's nanoseconds would not order with the others.
      if (!log_message_times_in_range(message)) throw log_read_exc_t("invalid time");
    } catch (const log_read_exc_t &e) {
      *parse_error_out = strprintf(
          "Failed to parse one or more lines from the log file, the contents of the `logs` system table will be "
          "incomplete. The following parse error occurred: %s while parsing \"%s\"",
          e.what(), line.c_str());
      // A later failure overwrites the text, so the caller sees the one nearest the file's start.
      continue;
    }
    // Lines come newest first: one that is too new is skipped, while one that is too old ends the
    // search.
    if (message.timestamp > max_timestamp) continue;
    if (message.timestamp < min_timestamp) break;
    result.push_back(std::move(message));
  }
  return result;
}
