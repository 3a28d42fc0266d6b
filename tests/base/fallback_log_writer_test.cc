// The process-wide writer: console streams by level, the log file (written also when the console can't be), a
// worker's console-only log, the timestamp rule and installation.

#include "base/fallback_log_writer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_utils.hpp"
#include "base/logger.hpp"
#include "base/time.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fallback_log_writer_test {

using test_support::child_result_t;
using test_support::run_in_child;

TEST(FallbackLogWriter, ConsoleStreamsByLevelAndEveryLevelInTheFile) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  // The writer is process-wide and can be installed once, so each test that installs it does so in
  // a child of its own.
  child_result_t res = run_in_child([&] {
    install_fallback_log_writer(path);
    logDBG("d%d", 1);
    logINF("i%d", 2);
    logNTC("n%d", 3);
    logWRN("w%d", 4);
    logERR("e%d", 5);
  });
  ASSERT_TRUE(res.exited) << res.err;
  // Notices go to standard output without a level word; debug, warnings and errors go to standard
  // error with one. Info reaches neither stream, only the file.
  EXPECT_EQ("n3\n", res.out);
  EXPECT_EQ("debug: d1\nwarn: w4\nerror: e5\n", res.err);

  const std::string contents = read_file(path.c_str());
  std::vector<log_message_t> lines;
  size_t start = 0;
  // Takes the text up to each newline as one line. A last line without a newline would not be
  // counted, and the check for five lines would fail.
  for (size_t nl; (nl = contents.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(parse_log_message(contents.substr(start, nl - start)));
  }
  ASSERT_EQ(5u, lines.size()) << contents;
  const std::vector<std::string> texts = {"d1", "i2", "n3", "w4", "e5"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Relies on the level values running from 0 for debug to 4 for error, the order of the calls
    // above.
    EXPECT_EQ(static_cast<log_level_t>(i), lines[i].level);
    EXPECT_EQ(texts[i], lines[i].message);
    if (i > 0) {
      // Strictly less: two messages never share a timestamp, however close together they are
      // logged.
      EXPECT_TRUE(lines[i - 1].timestamp < lines[i].timestamp);
    }
  }
}

TEST(FallbackLogWriter, AClosedPipeOnStandardOutputCostsOnlyTheConsoleLines) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  child_result_t res = run_in_child([&] {
    // As the server does: a closed pipe fails the write instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // Standard output becomes the pipe's write end. Once the read end is closed below, no reader
    // is left and writes fail with a broken pipe. An abort here shows up as a child that did not
    // exit.
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) abort();
    close(ends[0]);
    close(ends[1]);
    install_fallback_log_writer(path);
    logNTC("notice %d", 1);
    logWRN("warning %d", 2);
    logNTC("notice %d", 3);
  });
  ASSERT_TRUE(res.exited) << res.err;
  // One warning for each of the two notices. The warning message goes to standard error, which
  // still works, and so draws none.
  EXPECT_EQ(
      "Previous message may not have been written to the log file (cannot write to stdout/stderr: Broken pipe).\n"
      "warn: warning 2\n"
      "Previous message may not have been written to the log file (cannot write to stdout/stderr: Broken pipe).\n",
      res.err);
  // All three lines are in the file, so a failed console write must not keep a message from being
  // written there.
  const std::string contents = read_file(path.c_str());
  EXPECT_NE(std::string::npos, contents.find(" notice: notice 1\n")) << contents;
  EXPECT_NE(std::string::npos, contents.find(" warn: warning 2\n")) << contents;
  EXPECT_NE(std::string::npos, contents.find(" notice: notice 3\n")) << contents;
}

// A write that the file takes only in part (the disk is full, here a file-size limit) leaves a piece of a line; the
// next line that reaches the file starts on a line of its own.
TEST(FallbackLogWriter, ALineCutShortIsEndedByTheNextWrite) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  child_result_t res = run_in_child([&] {
    // As a full disk does: the write fails instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    install_fallback_log_writer(path);
    logINF("first");
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
    // Only the soft limit is changed, so the process may raise it again later.
    const rlim_t unlimited = limit.rlim_cur;
    // Leaves room for exactly 10 more bytes. The long line is cut after 10, and the message after
    // it finds no room at all.
    limit.rlim_cur = read_file(path.c_str()).size() + 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
    logINF("%s", std::string(100, 'x').c_str());
    logINF("nothing of this reaches the file");
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
    logINF("third");
  });
  ASSERT_TRUE(res.exited) << res.err;
  const std::string contents = read_file(path.c_str());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = contents.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(contents.substr(start, nl - start));
  }
  // The first line, the 10-byte piece and the third line. The newline that ends the piece comes
  // from the write of "third", the first one to succeed after the cut; without it the two would
  // run together and "third" could not be parsed.
  ASSERT_EQ(3u, lines.size()) << contents;
  // After the loop, start is just past the last newline, so equality means the file ends with a
  // complete line.
  EXPECT_EQ(contents.size(), start) << contents;
  EXPECT_EQ("first", parse_log_message(lines[0]).message);
  EXPECT_EQ(10u, lines[1].size()) << lines[1];
  EXPECT_EQ("third", parse_log_message(lines[2]).message);
}

TEST(FallbackLogWriter, WithoutALogFileEachMessageWarnsOnStderr) {
  child_result_t res = run_in_child([] {
    logNTC("hello");
    logINF("quiet");
  });
  EXPECT_EQ("hello\n", res.out);
  // Two messages, two warnings: the info message has no console line, but it was meant for the
  // file and is reported as well.
  EXPECT_EQ(
      "Previous message may not have been written to the log file (cannot open or find log file).\n"
      "Previous message may not have been written to the log file (cannot open or find log file).\n",
      res.err);
}

TEST(FallbackLogWriter, ConsoleOnlyWritesTheConsoleLinesWithoutWarnings) {
  child_result_t res = run_in_child([] {
    // Must come before the first message. It drops the file from what is expected, and the
    // warnings of the previous test with it; levels keep their usual streams.
    write_log_to_console_only();
    logNTC("hello");
    logINF("quiet");
    logERR("failed");
  });
  EXPECT_EQ("hello\n", res.out);
  EXPECT_EQ("error: failed\n", res.err);
}

TEST(FallbackLogWriter, TimestampsRiseByAtLeastOneNanosecond) {
  fallback_log_writer_t writer;
  // Assembling a message needs no installed file. A thousand calls in a tight loop can outrun the
  // clock's resolution, so the writer itself has to keep the timestamps rising.
  timespec last = writer.assemble_log_message(log_level_info, "").timestamp;
  for (int i = 0; i < 1000; ++i) {
    const log_message_t m = writer.assemble_log_message(log_level_info, "x");
    ASSERT_TRUE(last < m.timestamp);
    last = m.timestamp;
  }
}

TEST(FallbackLogWriter, InstallFailuresAndReinstall) {
  test_support::temp_dir_t dir;
  fallback_log_writer_t writer;
  // A file that can't be opened is an exception the caller can handle, with the system's reason in
  // its text.
  try {
    writer.install(dir.path() + "/missing/log_file");
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_EQ("Failed to open log file '" + dir.path() + "/missing/log_file': No such file or directory",
              std::string(e.what()));
  }

  // A second install is a programming error and stops the process, even with another path. The
  // file name "-" marks a writer that has not been installed, and install insists on finding it.
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        fallback_log_writer_t second;
        second.install(dir.path() + "/a");
        second.install(dir.path() + "/b");
      },
      "Guarantee failed: [filename_.path() == \"-\"] Attempted to install a fallback_log_writer_t "
      "that was already installed."));
}

TEST(FallbackLogWriter, RelativePathIsMadeAbsolute) {
  test_support::temp_dir_t dir;
  child_result_t res = run_in_child([&] {
    // The working directory belongs to the whole process, so it is changed in the child only.
    if (chdir(dir.path().c_str()) != 0) abort();
    fallback_log_writer_t writer;
    writer.install("log_file");
    printf("%s", writer.filename().path().c_str());
  });
  char resolved[4096];
  // The temporary directory's path may contain symbolic links, while the current directory is
  // reported with them resolved. Both sides need the resolved form to compare equal.
  ASSERT_NE(nullptr, realpath(dir.path().c_str(), resolved));
  EXPECT_EQ(std::string(resolved) + "/log_file", res.out);
}

}  // namespace fallback_log_writer_test
}  // namespace
