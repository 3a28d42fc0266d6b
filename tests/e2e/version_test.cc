// The executable answers --version with its banner, and refuses command lines it does not understand.

#include <gtest/gtest.h>

#include "base/version.hpp"
#include "support/child_process.hpp"

TEST(Executable, VersionPrintsTheBanner) {
  test_support::child_result_t res = test_support::run_program(QUILLMOOR_BINARY, {"--version"});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ(QUILLMOOR_VERSION_BANNER "\n", res.out);
  EXPECT_EQ("", res.err);
  EXPECT_EQ(0u, res.out.find("quillmoor 2.3.6-linux (GCC "));
}

TEST(Executable, UnknownCommandLineFails) {
  test_support::child_result_t res = test_support::run_program(QUILLMOOR_BINARY, {"--no-such-thing"});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(1, res.exit_code);
  EXPECT_NE("", res.err);
}
