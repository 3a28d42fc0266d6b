// The platform calls behind detaching: pipe2, fork, setsid, open, dup2 and waitpid.
//
// The working directory is kept (no chdir to "/"): the data directory, log file and pid file given as relative paths
// go on naming the same files in the detached process. There is no second fork either: the detached process stays
// the leader of its session, and the server never opens a terminal that could become its controlling one.

#include "runtime/daemonize.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "base/utils.hpp"

namespace {

// In the detached process until the start is reported: the write end of the pipe the launching process waits on,
// and /dev/null open for the standard streams. -1 otherwise.
int started_fd = -1;
int null_fd = -1;

// Ends the process with a user error naming the call that failed, and the file when there is one.
[[noreturn]] void fail(const char *call, const char *path = nullptr) {
  const int err = errno;
  if (path != nullptr) {
    report_user_error("%s failed: %s: %s", call, path, errno_string(err).c_str());
  } else {
    report_user_error("%s failed: %s", call, errno_string(err).c_str());
  }
  exit_after_user_error();
}

// The launching process: a byte on the pipe is a reported start; the end of the pipe, without one, means that the
// detached process ended first, and it is reaped. Exits without running exit handlers or destructors, which belong
// to the detached process now (the directory lock, the log file).
[[noreturn]] void wait_for_start(pid_t detached, int read_fd) {
  char byte;
  ssize_t res;
  do {
    res = read(read_fd, &byte, 1);
  } while (res == -1 && errno == EINTR);
  if (res == 1)
    _exit(0);
  pid_t reaped;
  do {
    reaped = waitpid(detached, nullptr, 0);
  } while (reaped == -1 && errno == EINTR);
  _exit(1);
}

}  // namespace

void os_daemonize() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    fail("pipe2");
  // What the streams hold now is written once, by the launching process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == -1)
    fail("fork");
  if (pid != 0) {
    close(fds[1]);
    wait_for_start(pid, fds[0]);
  }
  close(fds[0]);
  if (setsid() == -1)
    fail("setsid");
  null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd == -1)
    fail("open", "/dev/null");
  if (dup2(null_fd, STDIN_FILENO) == -1)
    fail("dup2");
  started_fd = fds[1];
}

void os_report_daemon_started() {
  if (started_fd == -1)
    return;
  fflush(stdout);
  fflush(stderr);
  if (dup2(null_fd, STDOUT_FILENO) == -1 || dup2(null_fd, STDERR_FILENO) == -1)
    fail("dup2");
  close(null_fd);
  // A launching process that is gone (ended by a signal) fails the write with EPIPE, SIGPIPE being ignored; the
  // server goes on all the same.
  const char started = 1;
  ssize_t res;
  do {
    res = write(started_fd, &started, 1);
  } while (res == -1 && errno == EINTR);
  close(started_fd);
  started_fd = -1;
  null_fd = -1;
}
