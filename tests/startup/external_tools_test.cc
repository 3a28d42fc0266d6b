// The backup-tool subcommands: the command line the tool receives, its help, and the messages when the tool cannot
// be started.

#include "startup/external_tools.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace external_tools_test {

// Builds the whole text expected on standard error when a tool cannot be launched. The tool name
// appears twice, in the first line and in the advice after it, and the reason is the plain errno
// text. The callers compare for equality, so the final newline counts too.
std::string launch_failure(const std::string &tool, const std::string &reason) {
  return "Error when launching '" + tool + "': " + reason + "\n" + "The " + tool +
         " command depends on the Quillmoor Python driver, which must be installed.\n"
         "If the Python driver is already installed, make sure that the PATH environment variable\n"
         "includes the location of the backup scripts, and that the current user has permission to\n"
         "access and run the scripts.\n"
         "Instructions for installing the Quillmoor Python driver are available here:\n"
         "https://quillmoor.org/python-driver/\n";
}

// Runs `body` in a child whose PATH is only `path_dir`.
test_support::child_result_t run_with_path(const std::string &path_dir, const std::function<int()> &body) {
  // The PATH change stays in the child, so the test process and later cases keep their own.
  return test_support::run_in_child([&] {
    setenv("PATH", path_dir.c_str(), 1);
    // The text appears only if body comes back. A tool that started leaves no "returned" in the
    // output, which is how the tests tell the two outcomes apart.
    printf("returned %d", body());
  });
}

// A tool that prints the arguments it was given, one per line in brackets, and exits with 5.
void install_echo_tool(const std::string &dir, const std::string &name) {
  std::string path = dir + "/" + name;
  // The temporary stream closes the file at the end of this statement, before anything tries to
  // run it. The shell repeats the '[%s]' format for each argument without a separator, so a and b
  // give [a][b], and an empty argument still shows as [].
  std::ofstream(path) << "#!/bin/sh\nprintf '" + name + ":'\nprintf '[%s]' \"$@\"\nexit 5\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

struct tool_case_t {
  const char *word;
  const char *executable;
  int (*main_function)(int, char *[]);
  int (*help_function)();
};

const tool_case_t tool_cases[] = {
    {"export", "quillmoor-export", main_export, help_export},
    {"import", "quillmoor-import", main_import, help_import},
    {"dump", "quillmoor-dump", main_dump, help_dump},
    {"restore", "quillmoor-restore", main_restore, help_restore},
    {"index-rebuild", "quillmoor-index-rebuild", main_index_rebuild, help_index_rebuild},
};

TEST(ExternalTools, SubcommandHandsTheRestOfTheCommandLineToItsTool) {
  test_support::temp_dir_t dir;
  // All the tools are installed first, so a subcommand that launched the wrong one would show that
  // tool's name.
  for (const tool_case_t &c : tool_cases) install_echo_tool(dir.path(), c.executable);
  for (const tool_case_t &c : tool_cases) {
    SCOPED_TRACE(c.word);
    // The blank inside one word and the empty last word show that arguments arrive unsplit and
    // none is dropped.
    std::vector<std::string> words{"quillmoor", c.word, "-c", "host:28015", "--file", "two words", ""};
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    // The closing null is not counted: argc is 7 while argv holds 8 pointers.
    argv.push_back(nullptr);
    test_support::child_result_t result =
        run_with_path(dir.path(), [&] { return c.main_function(static_cast<int>(words.size()), argv.data()); });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(5, result.exit_code);
    // The first two words, the program and the subcommand, are not passed on.
    EXPECT_EQ(std::string(c.executable) + ":[-c][host:28015][--file][two words][]", result.out);
    EXPECT_EQ("", result.err);
  }
}

TEST(ExternalTools, HelpAsksTheToolForItsOwn) {
  test_support::temp_dir_t dir;
  for (const tool_case_t &c : tool_cases) install_echo_tool(dir.path(), c.executable);
  for (const tool_case_t &c : tool_cases) {
    SCOPED_TRACE(c.word);
    test_support::child_result_t result = run_with_path(dir.path(), c.help_function);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(5, result.exit_code);
    EXPECT_EQ(std::string(c.executable) + ":[--help]", result.out);
  }
}

TEST(ExternalTools, ToolThatCannotStartGivesTheMessagesAndStatusOne) {
  test_support::temp_dir_t empty_dir;
  test_support::temp_dir_t locked_dir;
  std::string locked_tool = locked_dir.path() + "/quillmoor-dump";
  std::ofstream(locked_tool) << "#!/bin/sh\nexit 0\n";
  // Without an execute bit the file is found but cannot be run, which gives EACCES instead of
  // ENOENT.
  std::filesystem::permissions(locked_tool, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  struct case_t {
    const char *what;
    std::string path_dir;
    std::function<int()> run;
    std::string reason;
  };
  // Writable arrays, because argv takes char pointers and string literals are const.
  char word_quillmoor[] = "quillmoor", word_dump[] = "dump", word_arg[] = "--file";
  char *argv[] = {word_quillmoor, word_dump, word_arg, nullptr};
  const case_t cases[] = {
      {"dump, no tool on the path", empty_dir.path(), [&] { return main_dump(3, argv); }, strerror(ENOENT)},
      {"help dump, no tool on the path", empty_dir.path(), help_dump, strerror(ENOENT)},
      {"dump, tool not executable", locked_dir.path(), [&] { return main_dump(3, argv); }, strerror(EACCES)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::child_result_t result = run_with_path(c.path_dir, c.run);
    ASSERT_TRUE(result.exited);
    // The function returns 1 to its caller here instead of ending the process.
    EXPECT_EQ("returned 1", result.out);
    EXPECT_EQ(launch_failure("quillmoor-dump", c.reason), result.err);
  }
  // Every tool names its own executable.
  for (const tool_case_t &c : tool_cases) {
    SCOPED_TRACE(c.word);
    test_support::child_result_t result = run_with_path(empty_dir.path(), c.help_function);
    EXPECT_EQ("returned 1", result.out);
    EXPECT_EQ(launch_failure(c.executable, strerror(ENOENT)), result.err);
  }
}

}  // namespace external_tools_test
}  // namespace
