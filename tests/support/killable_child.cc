// The killable child: the fork, the pipe its reports come through, the kill and the reaping.

#include "support/killable_child.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace test_support {

// Runs a function in a forked child whose report lines travel through a pipe into buffered_, from
// which read_line cuts them one at a time. Reading and waiting share one deadline until killed_ is
// set; from then on both wait without a limit, as SIGKILL cannot be caught or ignored. The first
// wait reaps the child and keeps its result, so the destructor may kill and wait again after a
// caller has done both.
void killable_child_t::reporter_t::report(const std::string &line) const {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

killable_child_t::killable_child_t(const std::function<void(const reporter_t &)> &body, std::chrono::seconds limit)
    : deadline_(limit), killed_(false), reaped_(false) {
  int fds[2];
  if (pipe(fds) != 0)
    std::abort();
  pid_ = fork_flushed();
  if (pid_ == 0) {
    close(fds[0]);
    run_child_body([&] { body(reporter_t(fds[1])); });
  }
  // While the parent held this write end open, read would never return 0 and read_line would hang
  // after the child ended.
  close(fds[1]);
  read_fd_ = fds[0];
}

killable_child_t::~killable_child_t() {
  kill_now();
  wait();
  close(read_fd_);
}

bool killable_child_t::read_line(std::string *line) {
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      *line = buffered_.substr(0, newline);
      // One read may bring several lines or part of one: from "ab\ncd" this returns "ab" and keeps
      // "cd" until its newline arrives.
      buffered_.erase(0, newline + 1);
      return true;
    }
    struct pollfd polled = {read_fd_, POLLIN, 0};
    const int ready = poll(&polled, 1, killed_ ? -1 : deadline_.poll_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    if (ready == 0) {
      deadline_.kill_overdue(pid_);
      killed_ = true;
      continue;
    }
    char buf[4096];
    ssize_t n = read(read_fd_, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    if (n == 0) {
      // A last line the child did not finish is not a report.
      return false;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void killable_child_t::kill_now() {
  // An ended child keeps its pid until it is reaped, so the signal cannot hit another process that
  // was given the same number.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    killed_ = true;
  }
}

child_result_t killable_child_t::wait() {
  if (!reaped_) {
    record_status(killed_ ? wait_for_status(pid_) : wait_for_status(pid_, deadline_), &result_);
    reaped_ = true;
  }
  return result_;
}

bool killable_child_t::read_then_kill(const std::function<bool()> &enough, std::chrono::microseconds delay,
                                      const std::function<void(const std::string &)> &take) {
  std::string line;
  while (!enough() && read_line(&line)) take(line);
  std::this_thread::sleep_for(delay);
  kill_now();
  while (read_line(&line)) take(line);
  const child_result_t ended = wait();
  return (ended.signaled && ended.signal_number == SIGKILL) || (ended.exited && ended.exit_code == 0);
}

}  // namespace test_support
