// A server whose standard output is a pipe that nobody reads any more: its console lines are lost, while its log
// file keeps every line, and it runs and shuts down as usual.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/server_process.hpp"
#include "support/child_process.hpp"

TEST(ClosedStandardOutput, TheLogFileKeepsTheLinesTheConsoleLoses) {
  e2e::server_dir_t dir;
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const pid_t pid = test_support::fork_flushed();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(ends[1], STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(127);
    close(ends[0]);
    close(ends[1]);
    test_support::exec_program(QUILLMOOR_BINARY, e2e::serve_args(dir.path(), dir.offset()));
  }
  close(ends[0]);
  close(ends[1]);
  // The ready line is a notice: the console's line, which the closed pipe refuses, comes first.
  const bool ready = e2e::wait_for_log_file(dir.path() + "/log_file", " notice: Server ready, ");
  EXPECT_TRUE(ready);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(std::string::npos, e2e::read_file(dir.path() + "/log_file").find(" notice: Storage engine shut down."));
}
