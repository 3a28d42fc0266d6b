#pragma once
// Runs a piece of code in a forked child process and collects what it printed and how it ended, so that tests can
// check crash reports and other ways of ending the process. A child that runs past its time limit is killed and the
// test fails, saying so.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct child_result_t {
  bool exited = false;     // ended through exit(); then exit_code holds the status
  int exit_code = -1;
  bool signaled = false;   // ended by a signal; then signal_number holds it
  int signal_number = 0;
  std::string out;         // standard output
  std::string err;         // standard error
  bool timed_out = false;  // still running at its time limit, and killed with SIGKILL then
  long max_rss_kib = 0;    // the most memory it ever had resident, in KiB

  // True when the process stopped abnormally (by a signal), as crash reports do.
  bool crashed() const { return signaled; }
};

// How long a child of a test may run unless the test says otherwise. Generous, since a sanitizer build on a busy
// machine is slow: only a hung child takes this long.
constexpr std::chrono::seconds child_time_limit{120};

// The end of a child's time: the limit from now.
class child_deadline_t {
 public:
  explicit child_deadline_t(std::chrono::milliseconds limit = child_time_limit);

  // The milliseconds left, as poll() takes them: 0 once the deadline has passed.
  int poll_timeout_ms() const;

  // Kills the child with SIGKILL and fails the running test with a message that names the child and the limit.
  void kill_overdue(pid_t pid) const;

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point end_;
};

// Forks; the child runs body and then exits with status 0. The parent waits and returns the result; a child still
// running after the limit is killed (kill_overdue), and the result shows the kill.
child_result_t run_in_child(const std::function<void()> &body, std::chrono::milliseconds limit = child_time_limit);

// Runs an executable with arguments (argv[0] is the path) and collects the same.
child_result_t run_program(const std::string &path, const std::vector<std::string> &args,
                           std::chrono::milliseconds limit = child_time_limit);

// The steps that the helpers which fork share.
// Flushes the standard streams, so that the child does not write again what the parent had buffered, and forks;
// aborts when the fork fails. Returns what fork returns: 0 in the child, the child's id in the parent.
pid_t fork_flushed();

// In the forked child: runs body, flushes the standard streams and exits with status 0. An exception that escapes
// body ends the child (through std::terminate, as it would end a program), never unwinds into the test framework
// that the child inherited.
[[noreturn]] void run_child_body(const std::function<void()> &body);

// In the forked child: replaces the process with the executable (argv[0] is the path); when that fails, prints why
// and exits with status 127.
[[noreturn]] void exec_program(const std::string &path, const std::vector<std::string> &args);

// Waits until the child ends and returns its wait status; aborts when waiting fails other than by EINTR.
int wait_for_status(pid_t pid, long *max_rss_kib = nullptr);

// The same for a child that may hang: one still running at the deadline is killed first (kill_overdue).
int wait_for_status(pid_t pid, const child_deadline_t &deadline, long *max_rss_kib = nullptr,
                    bool *timed_out = nullptr);

// Fills in exited, exit_code, signaled and signal_number from a wait status.
void record_status(int status, child_result_t *result);

}  // namespace test_support
