/*
 * Runs a body in a child process and turns the way the child ended into a gtest assertion result.
 * The three public checks differ only in the condition they put on the child's result; a shared
 * check then tests that condition and looks for the expected texts in the standard error. A
 * failure message carries the child's actual end and its whole standard error.
 */
#include "support/expect_stop.hpp"

#include <string.h>

namespace test_support {

namespace {

std::string how_it_ended(const child_result_t &res) {
  if (res.exited)
    return "exited with status " + std::to_string(res.exit_code);
  if (res.signaled)
    return "stopped by signal " + std::to_string(res.signal_number) + " (" + strsignal(res.signal_number) + ")";
  return "neither exited nor was stopped by a signal";
}

::testing::AssertionResult failure(const child_result_t &res, const std::string &what) {
  return ::testing::AssertionFailure() << what << "; the child " << how_it_ended(res) << ", its standard error:\n"
                                       << res.err;
}

// Success when the child ended as wanted (ended_as_wanted, described by wanted) and its standard error holds every
// text.
::testing::AssertionResult check(const child_result_t &res, bool ended_as_wanted, const std::string &wanted,
                                 const expected_texts_t &texts) {
  // The end is tested before the texts, so a child that ended wrongly is reported as such whatever
  // it printed.
  if (!ended_as_wanted)
    return failure(res, "the child was to have " + wanted);
  for (const std::string &text : texts.texts()) {
    // The texts may stand in any order and may overlap; an empty list leaves only the end to
    // check.
    if (res.err.find(text) == std::string::npos)
      return failure(res, "the child's standard error lacks \"" + text + "\"");
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult stops_with(const std::function<void()> &body, const expected_texts_t &texts) {
  const child_result_t res = run_in_child(body);
  return check(res, res.crashed(), "stopped by a signal", texts);
}

::testing::AssertionResult stops_with_signal(const std::function<void()> &body, int signal_number,
                                             const expected_texts_t &texts) {
  const child_result_t res = run_in_child(body);
  return check(res, res.crashed() && res.signal_number == signal_number,
               "stopped by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")", texts);
}

::testing::AssertionResult exits_with(const std::function<void()> &body, int status, const expected_texts_t &texts) {
  const child_result_t res = run_in_child(body);
  // A body that simply returns gives status 0, so for another status it must exit by itself.
  return check(res, res.exited && res.exit_code == status, "exited with status " + std::to_string(status), texts);
}

}  // namespace test_support
