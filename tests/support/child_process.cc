#include "support/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace test_support {

namespace {

// After a kill, how long the pipes may stay open: only something the child started can hold them longer.
constexpr std::chrono::seconds after_kill_limit{5};

// Reads the child's standard output and error (fds, closed and set to -1 as they reach their end) until both have
// ended. False when the deadline passed first.
bool drain_pipes(int fds[2], child_result_t *result, const child_deadline_t &deadline) {
  struct pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  std::string *targets[2] = {&result->out, &result->err};
  while (polled[0].fd >= 0 || polled[1].fd >= 0) {
    const int ready = poll(polled, 2, deadline.poll_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    if (ready == 0)
      return false;
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(polled[i].fd, buf, sizeof(buf));
      if (n > 0) {
        targets[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(polled[i].fd);
        polled[i].fd = fds[i] = -1;
      }
    }
  }
  return true;
}

// noexcept: an exception that escapes ends the process through std::terminate.
void run_without_unwinding(const std::function<void()> &in_child) noexcept { in_child(); }

child_result_t run_forked(const std::function<void()> &in_child, std::chrono::milliseconds limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    std::abort();
  const pid_t pid = fork_flushed();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_child_body(in_child);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  const child_deadline_t deadline(limit);
  child_result_t result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  const bool in_time = drain_pipes(fds, &result, deadline);
  if (!in_time) {
    deadline.kill_overdue(pid);
    result.timed_out = true;
    // What it wrote before it died.
    drain_pipes(fds, &result, child_deadline_t(after_kill_limit));
    for (int fd : fds) {
      if (fd >= 0)
        close(fd);
    }
  }
  const int status = in_time ? wait_for_status(pid, deadline, &result.max_rss_kib, &result.timed_out)
                             : wait_for_status(pid, &result.max_rss_kib);
  record_status(status, &result);
  return result;
}

}  // namespace

child_deadline_t::child_deadline_t(std::chrono::milliseconds limit)
    : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}

int child_deadline_t::poll_timeout_ms() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void child_deadline_t::kill_overdue(pid_t pid) const {
  kill(pid, SIGKILL);
  ADD_FAILURE() << "the child process " << pid << " was still running after " << limit_.count() / 1000.0 << " s: killed it";
}

child_result_t run_in_child(const std::function<void()> &body, std::chrono::milliseconds limit) {
  return run_forked(body, limit);
}

child_result_t run_program(const std::string &path, const std::vector<std::string> &args,
                           std::chrono::milliseconds limit) {
  return run_forked([&]() { exec_program(path, args); }, limit);
}

pid_t fork_flushed() {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0)
    std::abort();
  return pid;
}

void run_child_body(const std::function<void()> &body) {
  run_without_unwinding(body);
  fflush(stdout);
  fflush(stderr);
  _exit(0);
}

void exec_program(const std::string &path, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  perror("execv");
  _exit(127);
}

int wait_for_status(pid_t pid, long *max_rss_kib) {
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR)
      std::abort();
  }
  if (max_rss_kib != nullptr)
    *max_rss_kib = usage.ru_maxrss;
  return status;
}

int wait_for_status(pid_t pid, const child_deadline_t &deadline, long *max_rss_kib, bool *timed_out) {
  // Readable once the child has ended; it stays unreaped until waitpid, so its id cannot be reused before the kill.
  // The system call itself: this C library's declaration of its wrapper is not usable from C++.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    perror("pidfd_open");
    std::abort();
  }
  struct pollfd polled = {pidfd, POLLIN, 0};
  int ready;
  while ((ready = poll(&polled, 1, deadline.poll_timeout_ms())) < 0) {
    if (errno != EINTR)
      std::abort();
  }
  close(pidfd);
  if (ready == 0) {
    deadline.kill_overdue(pid);
    if (timed_out != nullptr)
      *timed_out = true;
  }
  return wait_for_status(pid, max_rss_kib);
}

void record_status(int status, child_result_t *result) {
  if (WIFEXITED(status)) {
    result->exited = true;
    result->exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signaled = true;
    result->signal_number = WTERMSIG(status);
  }
}

}  // namespace test_support
