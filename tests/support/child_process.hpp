#pragma once
// Runs a piece of code in a forked child process and collects what it printed and how it ended, so that tests can
// check crash reports and other ways of ending the process.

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

  // True when the process stopped abnormally (by a signal), as crash reports do.
  bool crashed() const { return signaled; }
};

// Forks; the child runs body and then exits with status 0. The parent waits and returns the result.
child_result_t run_in_child(const std::function<void()> &body);

// Runs an executable with arguments (argv[0] is the path) and collects the same.
child_result_t run_program(const std::string &path, const std::vector<std::string> &args);

}  // namespace test_support
