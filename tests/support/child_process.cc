#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace test_support {

namespace {

// No deadline.
constexpr std::chrono::steady_clock::time_point NEVER = std::chrono::steady_clock::time_point::max();

// Reads both pipes until the child closes them. A child still running at the deadline is killed, and the reading
// goes on until its death closes the pipes.
void drain_pipes(int out_fd, int err_fd, pid_t pid, std::chrono::steady_clock::time_point deadline,
                 child_result_t *result) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *targets[2] = {&result->out, &result->err};
  int open_count = 2;
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline != NEVER && !result->timed_out) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result->timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        targets[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// noexcept: an exception that escapes ends the process through std::terminate.
void run_without_unwinding(const std::function<void()> &in_child) noexcept { in_child(); }

child_result_t run_forked(const std::function<void()> &in_child, std::optional<std::chrono::milliseconds> timeout) {
  const std::chrono::steady_clock::time_point deadline =
      timeout.has_value() ? std::chrono::steady_clock::now() + *timeout : NEVER;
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
  child_result_t result;
  drain_pipes(out_pipe[0], err_pipe[0], pid, deadline, &result);
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR)
      std::abort();
  }
  record_status(status, &result);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

}  // namespace

child_result_t run_in_child(const std::function<void()> &body) { return run_forked(body, std::nullopt); }

child_result_t run_in_child(const std::function<void()> &body, std::chrono::milliseconds timeout) {
  return run_forked(body, timeout);
}

child_result_t run_program(const std::string &path, const std::vector<std::string> &args) {
  return run_forked([&]() { exec_program(path, args); }, std::nullopt);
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

int wait_for_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      std::abort();
  }
  return status;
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
