// Crash reports: each failing check runs in a child process whose standard error is read back.

#include "base/errors.hpp"

#include <signal.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/utils.hpp"
#include "base/version.hpp"
#include "runtime/backtrace.hpp"
#include "support/child_process.hpp"

namespace {
namespace errors_test {

using test_support::child_result_t;
using test_support::run_in_child;

// Runs the body in a child whose crash reports carry the runtime's thread numbers and back-traces, as in the server.
child_result_t run_with_runtime_hooks(const std::function<void()> &body) {
  // The hooks are installed inside the child, so the test process keeps its own reporting. Holding
  // the body by reference is enough, as the child has finished by the time its result is returned.
  return run_in_child([&body] {
    install_crash_report_hooks();
    body();
  });
}

// Checks the frame of every crash report around its message line.
void expect_crash_report(const child_result_t &res, const std::string &message_line) {
  // The output is streamed into each check because the child's standard error is the main clue
  // when one fails.
  EXPECT_TRUE(res.crashed()) << res.err;
  EXPECT_EQ(SIGABRT, res.signal_number);
  // The banner macro is a string literal joined to its neighbours at compile time. Position 0
  // means nothing may be printed ahead of it.
  EXPECT_EQ(0u, res.err.find("Version: " QUILLMOOR_VERSION_BANNER "\n")) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("error: Error in thread -1 in ")) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("error: " + message_line + "\n")) << res.err;
  const size_t bt = res.err.find("error: Backtrace:\n");
  // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
  ASSERT_NE(std::string::npos, bt) << res.err;
  // The search starts at the heading, so the numbered frame and the closing line must come after
  // it.
  EXPECT_NE(std::string::npos, res.err.find("1: ", bt)) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("error: Exiting.\n", bt)) << res.err;
}

TEST(CrashReport, GuaranteeFormsCarryConditionMessageAndPlace) {
  struct case_t {
    std::function<void()> body;
    std::string line;
  };
  // The condition appears as written in the source, followed by a space even when there is no
  // message, which is why the first line ends in one. guarantee_err reads errno, so it is set just
  // before; guarantee_xerr takes the error number as an argument, here 22. The helper adds a
  // newline to each line, so text after the expected message would fail the case.
  const std::vector<case_t> cases = {
      {[] { int x = 3; guarantee(x == 4); }, "Guarantee failed: [x == 4] "},
      {[] { int x = 3; guarantee(x % 2 == 0, "x is %d", x); }, "Guarantee failed: [x % 2 == 0] x is 3"},
      {[] { errno = ENOENT; guarantee_err(false, "open of %s", "f"); },
       "Guarantee failed: [false]  (errno 2 - No such file or directory) open of f"},
      {[] { int res = 22; guarantee_xerr(res == 0, res, "could not lock spin lock"); },
       "Guarantee failed: [res == 0]  (errno 22 - Invalid argument) could not lock spin lock"},
      {[] { unreachable("state %d", 7); }, "Unreachable code: state 7"},
      {[] { crash("plain %s", "words"); }, "plain words"},
  };
  for (const case_t &c : cases) {
    expect_crash_report(run_with_runtime_hooks(c.body), c.line);
  }
}

TEST(CrashReport, NamesSourceFileAndLine) {
  // The failing check must stay on the line directly below this one. A line put between them makes
  // the expected number wrong.
  const int expected_line = __LINE__ + 1;
  child_result_t res = run_with_runtime_hooks([] { guarantee(1 + 1 == 3); });
  EXPECT_NE(std::string::npos, res.err.find("errors_test.cc at line " + std::to_string(expected_line) + ":"))
      << res.err;
}

TEST(CrashReport, SecondFailureDuringReportGoesToStderrOnly) {
  // report_fatal_error returns to its caller, which lets one process report twice; crash_now is
  // what ends it.
  child_result_t res = run_with_runtime_hooks([] {
    report_fatal_error("a.cc", 1, "first %d", 1);
    report_fatal_error("b.cc", 2, "second %d", 2);
    crash_now();
  });
  EXPECT_TRUE(res.crashed());
  EXPECT_NE(std::string::npos, res.err.find("error: first 1\n"));
  // The second report has the banner and a fixed notice, then its bare text, without the "error: "
  // prefix. It leaves out the source place too, so the name b.cc must not turn up anywhere.
  EXPECT_NE(std::string::npos,
            res.err.find("Version: " QUILLMOOR_VERSION_BANNER "\n"
                         "Crashing while already crashed. Printing error message to stderr.\nsecond 2"))
      << res.err;
  EXPECT_EQ(std::string::npos, res.err.find("b.cc"));
}

TEST(CrashReport, UserErrorHasNoPlaceOrBacktrace) {
  // Reporting a user error does not end the process. The exit code 1 comes from the call to exit,
  // and the child counts as exited, not crashed.
  child_result_t res = run_with_runtime_hooks([] {
    report_user_error("Cannot do %s", "that");
    exit(1);
  });
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(1, res.exit_code);
  EXPECT_EQ(0u, res.err.find("Version: " QUILLMOOR_VERSION_BANNER "\nerror: Cannot do that\n")) << res.err;
  EXPECT_EQ(std::string::npos, res.err.find("Backtrace"));
}

TEST(CrashReport, BeforeTheRuntimeStartsAReportSaysItHasNoBacktrace) {
  // Calls run_in_child directly, so no runtime hooks are installed. The report keeps its usual
  // frame, and a fixed line stands where the frames would be.
  child_result_t res = run_in_child([] { guarantee(2 + 2 == 5); });
  EXPECT_TRUE(res.crashed()) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("error: Error in thread -1 in ")) << res.err;
  const size_t bt = res.err.find("error: Backtrace:\n");
  ASSERT_NE(std::string::npos, bt) << res.err;
  EXPECT_NE(std::string::npos, res.err.find("error: (none: the runtime has not started)\n", bt)) << res.err;
}

}  // namespace errors_test
}  // namespace
