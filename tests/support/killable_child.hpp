#pragma once
// A forked child process that reports lines to the test through a pipe while it runs, and that the test may kill
// with SIGKILL at any moment: for crash tests that must see what the child had finished before it died. A child that
// runs past its time limit is killed and the test fails, saying so.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/child_process.hpp"

namespace test_support {

class killable_child_t {
 public:
  // The child's end of the pipe.
  class reporter_t {
   public:
    explicit reporter_t(int fd) : fd_(fd) {}
    // Writes the line and a newline; once it returns the parent can read the line even if the child is killed.
    void report(const std::string &line) const;

   private:
    int fd_;
  };

  // Forks; the child runs body and then exits with status 0. Its standard output and error are the test's. Reading
  // its lines and waiting for it end at the limit from now: the child is then killed (child_deadline_t).
  explicit killable_child_t(const std::function<void(const reporter_t &)> &body,
                            std::chrono::seconds limit = child_time_limit);
  // Kills the child if it still runs, and reaps it.
  ~killable_child_t();
  killable_child_t(const killable_child_t &) = delete;
  killable_child_t &operator=(const killable_child_t &) = delete;

  // The next reported line without its newline. False when the child has closed its end (it ended or was killed)
  // and every line it wrote has been read.
  bool read_line(std::string *line);

  // Sends SIGKILL; does nothing once the child has been reaped.
  void kill_now();

  // Waits for the child to end. Only exited, exit_code, signaled and signal_number are filled in.
  child_result_t wait();

  // A crash test's kill: hands every reported line to take until enough() holds or the child has closed its end,
  // waits delay more, kills the child, hands over the lines it finished before it died, and reaps it. True when the
  // kill ended it, or when it had ended by itself with status 0; false when it died of anything else.
  bool read_then_kill(const std::function<bool()> &enough, std::chrono::microseconds delay,
                      const std::function<void(const std::string &)> &take);

 private:
  pid_t pid_;
  const child_deadline_t deadline_;
  // SIGKILL has been sent: the child ends without further waiting on the deadline.
  bool killed_;
  int read_fd_;
  std::string buffered_;
  bool reaped_;
  child_result_t result_;
};

}  // namespace test_support
