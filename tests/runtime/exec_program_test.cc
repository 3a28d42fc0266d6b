// Replacing the process with a program from the search path: the arguments it receives and the errors when the
// program cannot be started.

#include "runtime/exec_program.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace exec_program_test {

// The stream is a temporary, so the file is written and closed when its statement ends, before the
// permissions change and before a child tries to run it. The permissions replace the whole mode,
// so the umask has no say in the result.
void write_file(const std::string &path, const std::string &text, std::filesystem::perms perms) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, perms);
}

const std::filesystem::perms executable = std::filesystem::perms::owner_all;
const std::filesystem::perms not_executable = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

TEST(ExecProgram, ProgramOnThePathGetsEachArgumentUnchanged) {
  test_support::temp_dir_t dir;
  // Brackets and one line per argument make an empty, split or expanded argument visible. "$@"
  // leaves out the program's own name, so the first list element is missing from the expected
  // output. Status 7 can only be the script's.
  write_file(dir.path() + "/qm-echo-args", "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\nexit 7\n", executable);
  test_support::child_result_t result = test_support::run_in_child([&] {
    setenv("PATH", dir.path().c_str(), 1);
    // There is no newline or flush here: text still in the stdio buffer is lost when the process
    // image is replaced, so it must be flushed before that.
    printf("written before the exec|");
    int err = os_exec_program("qm-echo-args", {"qm-echo-args", "two words", "", "*", "$HOME", "--x=';'"});
    printf("exec failed: %d\n", err);
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(7, result.exit_code);
  EXPECT_EQ("written before the exec|[two words]\n[]\n[*]\n[$HOME]\n[--x=';']\n", result.out);
  EXPECT_EQ("", result.err);
}

TEST(ExecProgram, FailuresReturnTheErrno) {
  struct case_t {
    const char *what;
    const char *file_text;  // nullptr: no such file on the path
    std::filesystem::perms perms;
    int expected_errno;
  };
  const case_t cases[] = {
      {"missing program", nullptr, executable, ENOENT},
      {"file without execute permission", "#!/bin/sh\nexit 0\n", not_executable, EACCES},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir_t dir;
    if (c.file_text != nullptr)
      write_file(dir.path() + "/qm-tool", c.file_text, c.perms);
    test_support::child_result_t result = test_support::run_in_child([&] {
      setenv("PATH", dir.path().c_str(), 1);
      // The call returns only on failure. The child prints the value and ends normally, hence exit
      // code 0 below.
      printf("%d", os_exec_program("qm-tool", {"qm-tool"}));
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ(std::to_string(c.expected_errno), result.out);
  }
}

}  // namespace exec_program_test
}  // namespace
