// The process-id file: the refusals with their log lines, its contents, and its removal at exit.

#include "startup/pid_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_utils.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_in_child;

namespace {
namespace pid_file_test {

// Runs create_pid_file in child processes and compares their exit status and error output with
// what is expected. The child is needed because the removal of the file happens in an exit
// handler, which the parent can observe once the child has ended. This helper then tells the
// parent which paths are left on disk.
bool exists(const std::string &path) {
  struct stat st;
  // lstat looks at a link itself, so a dangling link counts as existing; stat would report it as
  // absent.
  return lstat(path.c_str(), &st) == 0;
}

const char *const no_log_file =
    "Previous message may not have been written to the log file (cannot open or find log file).\n";

TEST(PidFile, RefusedPaths) {
  test_support::temp_dir_t tmp;
  const std::string existing = tmp.path() + "/existing";
  FILE *f = fopen(existing.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  const std::string dangling = tmp.path() + "/dangling";
  ASSERT_EQ(0, symlink((tmp.path() + "/nowhere").c_str(), dangling.c_str()));

  const std::string exists_line =
      "error: The pid-file specified already exists. This might mean that an instance is already running.\n";
  const std::string access_line = "error: Cannot access the pid-file directory.\n";
  struct case_t {
    std::string path;
    std::string err;
  };
  const case_t cases[] = {
      {existing, exists_line},
      // A link at the path is never followed, even one that points nowhere.
      {dangling, exists_line},
      {"pid", access_line},
      {tmp.path() + "/missing/pid", access_line},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.path);
    // The return value becomes the child's exit status, so a refusal shows up as 1.
    child_result_t res = run_in_child([&] { _exit(create_pid_file(c.path)); });
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(1, res.exit_code);
    EXPECT_EQ(c.err + no_log_file, res.err);
  }
  // Opening the dangling link for creation would have made its target, so the target must still be
  // absent.
  EXPECT_FALSE(exists(tmp.path() + "/nowhere"));
}

TEST(PidFile, HoldsTheProcessIdAndIsRemovedAtExit) {
  test_support::temp_dir_t tmp;
  const std::string path = tmp.path() + "/pid";
  child_result_t res = run_in_child([&] {
    // Distinct statuses tell the parent which step failed.
    if (create_pid_file(path) != 0)
      _exit(10);
    if (read_file(path.c_str()) != std::to_string(getpid()))
      _exit(11);
    // The path is new, so the refusal comes from the earlier success and not from an existing
    // file.
    if (create_pid_file(tmp.path() + "/other") != 1)
      _exit(12);
    exit(0);  // a normal exit runs the exit handlers
  });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ("error: Attempting to write pid-file twice.\n" + std::string(no_log_file), res.err);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(tmp.path() + "/other"));
}

}  // namespace pid_file_test
}  // namespace
