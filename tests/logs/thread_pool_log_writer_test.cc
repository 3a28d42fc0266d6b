// The thread-pool log writer: log calls on pool threads return before anything is written, every line arrives in
// timestamp order on the console and in the file, destruction and wait_until_written wait for messages on their way,
// blocked threads write at once, and the issue tracker follows failed, short and successful writes; a console that
// can't be written costs only the console line.

#include "logs/thread_pool_log_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/fallback_log_writer.hpp"
#include "base/file_utils.hpp"
#include "base/log_message.hpp"
#include "base/logger.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace thread_pool_log_writer_test {

using test_support::child_result_t;
using test_support::run_in_child;

std::vector<log_message_t> read_log(const std::string &path) {
  const std::string contents = read_file(path.c_str());
  std::vector<log_message_t> lines;
  size_t start = 0;
  for (size_t nl; (nl = contents.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(parse_log_message(contents.substr(start, nl - start)));
  }
  return lines;
}

// Runs body on a pool of that many threads in a child process whose log file is at path.
child_result_t run_in_child_logging_to(const std::string &path, int threads, const std::function<void()> &body) {
  return run_in_child([&] {
    install_fallback_log_writer(path);
    run_in_thread_pool(body, threads);
    exit(0);
  });
}

TEST(ThreadPoolLogWriter, MessagesFromEveryThreadArriveInOrderAfterTheCallReturns) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  child_result_t res = run_in_child_logging_to(path, 2, [&] {
    {
      thread_pool_log_writer_t writer;
      logNTC("first");
      // Still on its way: only spawned, nothing written yet.
      if (!read_file(path.c_str()).empty())
        _exit(10);
      {
        scoped_log_writer_block_t block;
        logINF("blocked");
        // Written synchronously while the block holds.
        if (read_log(path).size() != 1)
          _exit(11);
      }
      pmap(get_thread_count(), [](int64_t i) {
        on_thread_t thread_switcher(static_cast<threadnum_t>(i));
        logWRN("from thread %d", static_cast<int>(i));
      });
      logERR("last through the writer");
    }
    if (TLS_get_global_log_writer() != nullptr)
      _exit(12);
    logNTC("after the writer");
  });
  ASSERT_TRUE(res.exited) << res.err;
  ASSERT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ("first\nafter the writer\n", res.out);

  const std::vector<log_message_t> lines = read_log(path);
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("blocked", lines[0].message);
  EXPECT_EQ("after the writer", lines[6].message);
  std::multiset<std::string> middle;
  for (size_t i = 1; i < 6; ++i) middle.insert(lines[i].message);
  EXPECT_EQ((std::multiset<std::string>{"first", "from thread 0", "from thread 1", "from thread 2",
                                        "last through the writer"}),
            middle);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i - 1].timestamp < lines[i].timestamp) << i;
  }
  // The console lines of the thread-pool path are complete lines with their prefixes.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(std::string::npos, res.err.find("warn: from thread " + std::to_string(i) + "\n"));
  }
  EXPECT_NE(std::string::npos, res.err.find("error: last through the writer\n"));
}

TEST(ThreadPoolLogWriter, WaitUntilWrittenReturnsOnceTheEarlierMessagesAreWritten) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  child_result_t res = run_in_child_logging_to(path, 2, [&] {
    thread_pool_log_writer_t writer;
    for (int i = 0; i < 20; ++i) logNTC("line %d", i);
    writer.wait_until_written();
    const std::vector<log_message_t> lines = read_log(path);
    if (lines.size() != 20 || lines.back().message != "line 19")
      _exit(10);
    // The console has them too: nothing is left to arrive after this unbuffered line.
    if (write(STDOUT_FILENO, "waited\n", 7) != 7)
      _exit(11);
  });
  ASSERT_TRUE(res.exited) << res.err;
  ASSERT_EQ(0, res.exit_code) << res.err;
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(expected + "waited\n", res.out);
}

TEST(ThreadPoolLogWriter, FailedAndShortWritesRaiseTheIssueAndTheNextSuccessClearsIt) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  child_result_t res = run_in_child_logging_to(path, 1, [&] {
    thread_pool_log_writer_t writer;
    log_write_issue_tracker_t *tracker = writer.get_log_write_issue_tracker();
    // Standard output is gone, so a notice cannot be written to the console; the file still gets it.
    close(STDOUT_FILENO);
    writer.write(fallback_log_writer.assemble_log_message(log_level_notice, "lost to the console only"));
    if (!tracker->get_error().has_value())
      _exit(10);
    fprintf(stderr, "[%s]\n", tracker->get_error()->c_str());
    writer.write(fallback_log_writer.assemble_log_message(log_level_warn, "kept"));
    if (tracker->get_error().has_value())
      _exit(11);
    // The file may grow by ten more bytes: the next line's write call takes ten and reports that count, as a disk
    // that fills up does.
    struct stat info;
    rlimit limit;
    if (stat(path.c_str(), &info) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(12);
    signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(info.st_size) + 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(13);
    writer.write(fallback_log_writer.assemble_log_message(log_level_info, "cut short by the limit"));
    if (!tracker->get_error().has_value())
      _exit(14);
    fprintf(stderr, "[%s]\n", tracker->get_error()->c_str());
  });
  ASSERT_TRUE(res.exited) << res.err;
  ASSERT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ(
      "[cannot write to stdout/stderr: Bad file descriptor]\nwarn: kept\n"
      "[cannot write to log file: Input/output error]\n",
      res.err);
  // The cut line has no newline and is no line of the file.
  const std::vector<log_message_t> lines = read_log(path);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("lost to the console only", lines[0].message);
  EXPECT_EQ("kept", lines[1].message);
}

}  // namespace thread_pool_log_writer_test
}  // namespace
