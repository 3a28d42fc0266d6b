// The option errors: their messages, sources and names, seen through each base.
#include "startup/option_errors.hpp"

#include <gtest/gtest.h>

#include "startup/options.hpp"

namespace options {
namespace {
namespace option_errors_test {

// Builds the option errors directly, with no parser involved, and pins the two things a caller
// reads from them: the exact what() text and the fields reached through a base type. Each error
// takes its source first, then the option name or text. Both counts matter here: with nothing
// given, a minimum of 1 reads "must be specified", but a minimum of 2 reads "too few times".
TEST(OptionErrorsTest, CountErrorChoosesMessageFromCounts) {
  struct case_t {
    size_t min_count, max_count, actual_count;
    const char *message;
  };
  const case_t cases[] = {
      {0, 1, 2, "Option '--cores' specified too many times."},
      {1, 1, 2, "Option '--cores' specified too many times."},
      {1, unlimited_count, 0, "Option '--cores' must be specified."},
      {1, 1, 0, "Option '--cores' must be specified."},
      {2, unlimited_count, 1, "Option '--cores' specified too few times."},
      {2, unlimited_count, 0, "Option '--cores' specified too few times."},
  };
  for (const case_t &c : cases) {
    option_count_error_t error("the command line", "--cores", c.min_count, c.max_count, c.actual_count);
    EXPECT_STREQ(c.message, error.what()) << c.min_count << " " << c.max_count << " " << c.actual_count;
    EXPECT_EQ("--cores", error.option_name());
    EXPECT_EQ("the command line", error.source());
  }
}

// These messages have one wording each, so only the quoted text varies. The accessors must return
// that text unchanged.
TEST(OptionErrorsTest, FixedMessagesUseTheTextAsPassed) {
  EXPECT_STREQ("Option '-j' is missing its parameter.", missing_parameter_error_t("the command line", "-j").what());
  positional_parameter_error_t positional("the command line", "yes");
  EXPECT_STREQ(
      "Unexpected positional parameter 'yes' (did you forget the option name, or forget to quote a "
      "parameter list?).",
      positional.what());
  EXPECT_EQ("yes", positional.parameter());
  // The whole argument is kept, "=2" included, because no name is split off it.
  unrecognized_option_error_t unrecognized("the command line", "--cores=2");
  EXPECT_STREQ("Unrecognized option '--cores=2'.", unrecognized.what());
  EXPECT_EQ("--cores=2", unrecognized.option_text());
  // A text holding a printf directive is copied, not interpreted.
  EXPECT_STREQ("Unrecognized option '--%s%n'.", unrecognized_option_error_t("x", "--%s%n").what());
}

TEST(OptionErrorsTest, MessagesAndSourcesSurviveCatchingThroughBases) {
  try {
    // Throwing one type and catching a base by const reference shows that the fields and message
    // are not sliced away.
    throw value_error_t("the configuration file /etc/q.conf", "--bind", "Option '--bind' has a bad value");
  } catch (const named_error_t &e) {
    EXPECT_EQ("--bind", e.option_name());
    EXPECT_EQ("the configuration file /etc/q.conf", e.source());
    EXPECT_STREQ("Option '--bind' has a bad value", e.what());
  }
  try {
    throw missing_parameter_error_t("the command line", "--bind");
  } catch (const option_error_t &e) {
    EXPECT_EQ("the command line", e.source());
  }
  try {
    throw file_parse_error_t("the configuration file c", "Config file c: parse error at line 3");
  } catch (const std::exception &e) {
    EXPECT_STREQ("Config file c: parse error at line 3", e.what());
  }
  // Plain copies keep every field.
  option_count_error_t original("the default value", "--join", 1, unlimited_count, 0);
  // The values are compared after copying because a thrown error may itself be copied.
  option_count_error_t copy = original;
  EXPECT_EQ("the default value", copy.source());
  EXPECT_EQ("--join", copy.option_name());
  EXPECT_STREQ(original.what(), copy.what());
}

}  // namespace option_errors_test
}  // namespace
}  // namespace options
