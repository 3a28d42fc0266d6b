// The process-wide handlers: uncaught exceptions, failed allocations and processor exceptions end the process with
// a report.

#include "core/crash_handlers.hpp"

#include <signal.h>
#include <stdint.h>

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/utils.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace crash_handlers_test {

using test_support::child_result_t;
using test_support::run_in_child;

// Code that should end the process runs inside lambdas handed to the support helpers, and the test
// then checks how that run ended and what it reported. The handlers are installed inside each
// lambda, ahead of the failing step, so the test process does not install them for itself.
struct custom_error_t : public std::runtime_error {
  custom_error_t() : std::runtime_error("it broke") {}
};

// Not null, so that the undefined-behaviour checks leave the fault to the processor.
volatile int *volatile bad_pointer = reinterpret_cast<volatile int *>(16);

// The size check must come first: for a text shorter than the tail the unsigned subtraction would
// wrap round, and compare would throw std::out_of_range instead of giving false.
bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CrashHandlers, UncaughtExceptionsAreReportedWithTypeAndText) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        install_crash_handlers();
        // The expected report spells out the enclosing namespaces, so moving or renaming the type
        // changes the text to match.
        throw custom_error_t();
      },
      "error: Uncaught exception of type \"(anonymous namespace)::crash_handlers_test::custom_error_t\"\n"
      "         what(): it broke\n"));

  EXPECT_TRUE(test_support::stops_with(
      [] {
        install_crash_handlers();
        // An int has no what(), so the type line is expected alone.
        throw 17;
      },
      "error: Uncaught exception of type \"int\"\n"));

  EXPECT_TRUE(test_support::stops_with(
      [] {
        install_crash_handlers();
        std::terminate();
      },
      "error: std::terminate() called without any exception.\n"));
}

TEST(CrashHandlers, FailedAllocationPrintsOneLineAndAborts) {
  const std::string expected = out_of_memory_message;
  EXPECT_EQ(95u, expected.size());

  child_result_t res = run_in_child([] {
    install_crash_handlers();
    // Half of SIZE_MAX is more than an allocator can grant, so the request fails at once without
    // using up memory.
    void *p = checked_malloc(SIZE_MAX / 2);
    free(p);
  });
  EXPECT_TRUE(res.crashed());
  EXPECT_EQ(SIGABRT, res.signal_number);
  // (A sanitizer may say a word of its own first.)
  EXPECT_TRUE(ends_with(res.err, expected)) << res.err;

  // What a failing operator new calls.
  res = run_in_child([] {
    install_crash_handlers();
    // get_new_handler() returns null while no handler is set, so the installation has to come
    // before this call.
    std::get_new_handler()();
  });
  EXPECT_TRUE(res.crashed());
  EXPECT_EQ(expected, res.err);

  // A zero-byte request is not a failure.
  res = run_in_child([] { free(checked_malloc(0)); });
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
}

TEST(CrashHandlers, ProcessorExceptionsAreDescribedWithABacktrace) {
  struct case_t {
    std::function<void()> fault;
    int signal_number;
    std::string description;
  };
  // The descriptions hold Linux signal numbers, such as 7 for SIGBUS, which differ on some other
  // systems. Address 16 lies in the first page, which is normally unmapped, so that write really
  // faults; the other two signals are only raised.
  const std::vector<case_t> cases = {
      {[] { *bad_pointer = 1; }, SIGSEGV, "Signal 11 (SIGSEGV): ACCESS_VIOLATION: "},
      {[] { raise(SIGILL); }, SIGILL, "Signal 4 (SIGILL): ILLEGAL_INSTRUCTION: "},
      {[] { raise(SIGBUS); }, SIGBUS, "Signal 7 (SIGBUS): IN_PAGE_ERROR: "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with_signal(
        [&] {
          install_crash_handlers();
          c.fault();
        },
        c.signal_number, {"error: " + c.description, "error: backtrace:\n"}));
  }
}

}  // namespace crash_handlers_test
}  // namespace
