// Reading the log file back: lines last to first across chunk borders, the end of a file without a final newline,
// the time window and the line budget, unparsable lines, and the errors of a file that can't be opened.

#include "logs/log_file_tail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {
namespace log_file_tail_test {

void write_file(const std::string &path, const std::string &contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::vector<std::string> lines_of(const std::string &path) {
  reverse_line_reader_t reader(scoped_fd_t(::open(path.c_str(), O_RDONLY)));
  std::vector<std::string> lines;
  std::string line;
  while (reader.get_next(&line)) lines.push_back(line);
  return lines;
}

std::string joined(std::initializer_list<std::string> parts) {
  std::string all;
  for (const std::string &part : parts) all.append(part);
  return all;
}

// A log-file line of the message at second s of the epoch (and the nanoseconds n).
std::string line_at(int64_t s, long n, const std::string &text) {
  log_message_t m;
  m.timestamp.tv_sec = s;
  m.timestamp.tv_nsec = n;
  m.uptime.tv_sec = 1;
  m.uptime.tv_nsec = 0;
  m.level = log_level_info;
  m.message = text;
  return format_log_message(m, false) + "\n";
}

timespec at(int64_t s) { return timespec{s, 0}; }

TEST(LogFileTail, TheReaderHandsOutLinesLastToFirst) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log";
  const std::string long_line(5000, 'x');
  const std::string chunk_filler(4096 - 2, 'y');
  const std::string z(4095, 'z'), w(4095, 'w');
  struct case_t {
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"no newline at all", {}},
      {"a\nb\nunfinished", {"b", "a"}},
      {"a\n\nb\n", {"b", "", "a"}},
      {"crlf\r\n", {"crlf\r"}},
      // Exactly one chunk, then two: a line across the border comes back whole.
      {joined({chunk_filler, "\n\n"}), {"", chunk_filler}},
      {joined({"first\n", long_line, "\nlast\n"}), {"last", long_line, "first"}},
      {joined({z, "\n", w, "\n"}), {w, z}},
  };
  for (const case_t &c : cases) {
    write_file(path, c.contents);
    EXPECT_EQ(c.lines, lines_of(path)) << c.contents.size();
  }
}

TEST(LogFileTail, TheScanKeepsTheWindowWithinTheLineBudget) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log";
  write_file(path, line_at(10, 0, "ten") + line_at(20, 0, "twenty") + "\n" + line_at(30, 0, "thirty") +
                               "not a log line\n" + line_at(40, 5, "forty"));
  std::atomic<bool> cancel(false);
  std::string parse_error;
  auto messages = [&](int32_t max_lines, int64_t min, int64_t max) {
    std::vector<std::string> texts;
    for (const log_message_t &m : tail_log_file(path, max_lines, at(min), at(max), cancel, &parse_error))
      texts.push_back(m.message);
    return texts;
  };
  EXPECT_EQ((std::vector<std::string>{"forty", "thirty", "twenty", "ten"}), messages(1000, 0, 100));
  EXPECT_NE(std::string::npos, parse_error.find("The following parse error occurred: "));
  EXPECT_NE(std::string::npos, parse_error.find("while parsing \"not a log line\""));
  // The window's ends are kept; the scan stops at the first message older than it.
  EXPECT_EQ((std::vector<std::string>{"thirty", "twenty"}), messages(1000, 20, 30));
  // Every line costs one of the budget: the unparsable one, the empty one and those outside the window too.
  EXPECT_EQ((std::vector<std::string>{"forty"}), messages(2, 0, 100));
  EXPECT_EQ((std::vector<std::string>{"forty", "thirty"}), messages(3, 0, 100));
  EXPECT_EQ((std::vector<std::string>{"forty", "thirty"}), messages(4, 0, 100));
  EXPECT_EQ((std::vector<std::string>{"forty", "thirty", "twenty"}), messages(5, 0, 100));
  EXPECT_EQ((std::vector<std::string>{}), messages(2, 0, 35));
  EXPECT_EQ((std::vector<std::string>{}), messages(0, 0, 100));
  EXPECT_EQ((std::vector<std::string>{}), messages(-1, 0, 100));
  cancel = true;
  EXPECT_EQ((std::vector<std::string>{}), messages(1000, 0, 100));
}

TEST(LogFileTail, AFileThatCanNotBeOpenedIsAReadError) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/missing";
  std::atomic<bool> cancel(false);
  std::string parse_error;
  try {
    tail_log_file(path, 10, at(0), at(100), cancel, &parse_error);
    FAIL() << "no error";
  } catch (const log_read_exc_t &e) {
    EXPECT_EQ("file IO error: could not open '" + path + "' for reading. (errno = Input/output error)",
              std::string(e.what()));
  }
}

}  // namespace log_file_tail_test
}  // namespace
