// The entry points' helpers: the three layers of options, the usage blocks of a named option error, and the
// hiding of the initial password in the kept argument list and in the process's own argument memory.

#include "startup/command_line.hpp"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "startup/option_sets.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_in_child;

TEST(GatherSubcommandOptions, CommandLineOverFileOverDefaults) {
  test_support::temp_dir_t tmp;
  const std::string conf = tmp.path() + "/quillmoor.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // `cores` is also given on the command line, `io-threads` only here, and `directory` in neither
  // place, so each layer decides at least one option.
  fputs("join=a:1\njoin=b:2\ncores=4\nio-threads=5\n", f);
  fclose(f);

  std::vector<options::help_group_t> help;
  std::vector<options::option_spec_t> specs;
  build_serve_options(&help, &specs);
  // The list holds the options alone, without program or subcommand name. `-c` is the short form
  // of `--cores`, and its value is looked up under the long name below.
  const char *argv[] = {"--join", "c:3", "--config-file", conf.c_str(), "-c", "6"};
  const options::option_map_t opts = gather_subcommand_options(6, argv, specs);

  const std::string from_file = "the configuration file " + conf;
  struct case_t {
    const char *name;
    std::string source;
    std::vector<std::string> values;
  };
  const case_t cases[] = {
      // A repeated option on the command line replaces the file's whole list.
      {"--join", "the command line", {"c:3"}},
      {"--cores", "the command line", {"6"}},
      {"--io-threads", from_file, {"5"}},
      {"--directory", "the default value", {"quillmoor_data"}},
      {"--config-file", "the command line", {conf}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by `option_values` with the layer that the values came from, in the words that error
    // messages use.
    std::string source;
    EXPECT_EQ(c.values, options::option_values(opts, c.name, &source));
    EXPECT_EQ(c.source, source);
  }
}

TEST(GatherSubcommandOptions, FileNamedTwiceFailsBeforeEitherIsRead) {
  test_support::temp_dir_t tmp;
  std::vector<options::help_group_t> help;
  std::vector<options::option_spec_t> specs;
  build_serve_options(&help, &specs);
  const std::string a = tmp.path() + "/a.conf";
  const std::string b = tmp.path() + "/b.conf";
  const char *argv[] = {"--config-file", a.c_str(), "--config-file", b.c_str()};
  try {
    gather_subcommand_options(4, argv, specs);
    ADD_FAILURE() << "two configuration files accepted";
  } catch (const options::option_error_t &e) {
    // The two handlers tell apart what the caller would do with the error: a repeated file option
    // must arrive as a plain `std::logic_error`, without a usage block.
    ADD_FAILURE() << "an option error, which would be printed with a usage block: " << e.what();
  } catch (const std::logic_error &e) {
    EXPECT_EQ("Option '--config-file' appears multiple times (when it should only appear once.)",
              std::string(e.what()));
  }
  // Reading a file creates it when it is missing.
  EXPECT_NE(0, access(a.c_str(), F_OK));
  // Both files are checked, since a reader that noticed the repetition only at the second option
  // could have created the first file already.
  EXPECT_NE(0, access(b.c_str(), F_OK));
}

TEST(PrintNamedOptionError, OneUsageBlockPerGroupThatNamesTheOption) {
  // The option has to match as a whole name: `--foo-bar` merely begins with it and is left out,
  // while the bracketed form with a short name counts. In a matching group only the matching line
  // is printed, and the second group, without a match, prints no block at all.
  const std::vector<options::help_group_t> help = {
      {"First", {{"--other", "unrelated"}, {"--foo x", "the first"}, {"--foo-bar", "also matches, not shown"}}},
      {"Second", {{"--nothing", "no match"}}},
      {"Third", {{"-f [ --foo ] y", "the third"}}},
  };
  child_result_t res = run_in_child(
      [&] { print_named_option_error(options::missing_parameter_error_t("the command line", "--foo"), help); });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(
      "Error in the command line: Option '--foo' is missing its parameter.\n"
      "Usage:\n"
      "  --foo x  the first\n"
      "\n"
      "Usage:\n"
      "  -f [ --foo ] y  the third\n"
      "\n",
      res.err);
}

TEST(InitialPassword, HiddenInTheKeptListAndInTheArgumentMemory) {
  struct case_t {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  // Each occurrence of the option hides the argument after it, so a repeated one hides both
  // values. In the last case the same word without dashes is the value of another option and stays
  // visible.
  const case_t cases[] = {
      {{"quillmoor", "serve", "--initial-password", "secret", "-d", "x"},
       {"quillmoor", "serve", "--initial-password", "<hidden>", "-d", "x"}},
      {{"quillmoor", "--initial-password", "a", "--initial-password", "bb"},
       {"quillmoor", "--initial-password", "<hidden>", "--initial-password", "<hidden>"}},
      // Nothing follows it: nothing to hide.
      {{"quillmoor", "--initial-password"}, {"quillmoor", "--initial-password"}},
      {{"quillmoor", "serve", "--server-name", "initial-password"},
       {"quillmoor", "serve", "--server-name", "initial-password"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.args.size());
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    // Each argument gets a writable buffer of its own, with its terminating null, because the
    // scrubbing overwrites the characters in place.
    for (const std::string &a : c.args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    // Unlike the `argv` of a real process, this one has no null pointer at its end. Both functions
    // must stop at `argc`, which matters when the option is the last argument.
    for (std::vector<char> &s : storage) argv.push_back(s.data());
    const int argc = static_cast<int>(argv.size());

    EXPECT_EQ(c.shown, command_line_for_display(argc, argv.data()));
    scrub_initial_password_arguments(argc, argv.data());
    for (int i = 0; i < argc; ++i) {
      // Same length (the process list keeps its shape), but no byte of the value is left.
      ASSERT_EQ(c.args[i].size(), strlen(argv[i]));
      if (c.shown[i] == "<hidden>") {
        // One `x` for each character: `secret` becomes `xxxxxx` and `bb` becomes `xx`.
        EXPECT_EQ(std::string(c.args[i].size(), 'x'), argv[i]);
      } else {
        EXPECT_EQ(c.args[i], argv[i]);
      }
    }
  }
}
