#pragma once
// Checks that a piece of code ends the process the way a failure must end it: stopped by a signal, as crash reports
// stop it, or exited with a status, as user errors exit; and that its standard error says why. Each check runs the
// body in a child process (run_in_child) and returns an assertion result whose failure message shows how the child
// ended and what it wrote to standard error:
//   EXPECT_TRUE(test_support::stops_with([] { guarantee(false, "no"); }, "Guarantee failed: [false] no"));

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace test_support {

// The texts that standard error must hold, each somewhere in it: one text or a braced list of them. Implicit, so that
// a test writes the text itself.
class expected_texts_t {
 public:
  expected_texts_t(const char *text) : texts_{text} {}         // NOLINT(runtime/explicit)
  expected_texts_t(const std::string &text) : texts_{text} {}  // NOLINT(runtime/explicit)
  expected_texts_t(std::initializer_list<std::string> texts) : texts_(texts) {}

  const std::vector<std::string> &texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

// The child stopped by a signal (crashed()) and its standard error holds the texts.
::testing::AssertionResult stops_with(const std::function<void()> &body, const expected_texts_t &texts);

// The same, and the signal is this one.
::testing::AssertionResult stops_with_signal(const std::function<void()> &body, int signal_number,
                                             const expected_texts_t &texts);

// The child exited with this status and its standard error holds the texts.
::testing::AssertionResult exits_with(const std::function<void()> &body, int status, const expected_texts_t &texts);

}  // namespace test_support
