// Reading configuration files: line syntax, errors with line numbers, options of other subcommands, the file itself.
#include "startup/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "startup/option_sets.hpp"
#include "support/temp_dir.hpp"

namespace options {
namespace {
namespace config_file_test {

// One option of each kind that the reader treats differently: repeatable, single with and without
// a default, and a flag. Some have short names, so that a test can show that a file may not use
// them.
std::vector<option_spec_t> subcommand_specs() {
  return {
      option_spec_t(option_names_t("--bind"), OPTIONAL_REPEATABLE),
      option_spec_t(option_names_t("--cores", "-c"), OPTIONAL_ONCE, "8"),
      option_spec_t(option_names_t("--no-update-check"), OPTIONAL_FLAG),
      option_spec_t(option_names_t("--server-name", "-n"), OPTIONAL_ONCE),
      option_spec_t(option_names_t("--config-file"), OPTIONAL_ONCE),
  };
}

// Everything the program knows: the subcommand's options and some of other subcommands.
std::vector<option_spec_t> all_specs() {
  // A superset of the subcommand's options. A name found only here leads to a warning, a name
  // found in neither list to an error.
  std::vector<option_spec_t> specs = subcommand_specs();
  specs.push_back(option_spec_t(option_names_t("--join", "-j"), OPTIONAL_REPEATABLE));
  specs.push_back(option_spec_t(option_names_t("--http-port"), OPTIONAL_ONCE, "8080"));
  specs.push_back(option_spec_t(option_names_t("--daemon"), OPTIONAL_FLAG));
  return specs;
}

// Makes one text per option, as name, source and values joined by `|`. A flag stores an empty
// value for each time it is given, so a flag given twice reads as a single `|`. The texts follow
// the map's order, not the file's.
std::vector<std::string> describe(const option_map_t &map) {
  std::vector<std::string> out;
  for (const auto &entry : map) {
    std::string text = entry.first + "=" + entry.second.source + ":";
    for (size_t i = 0; i < entry.second.values.size(); ++i) text += (i > 0 ? "|" : "") + entry.second.values[i];
    out.push_back(text);
  }
  return out;
}

// A newline ends a line instead of separating two, so `a` with and without a final newline gives
// the same single line, and two newlines give two empty ones. Carriage returns stay in the line;
// dropping them is left to the parsing of the line.
TEST(ConfigFileTest, SplitIntoLines) {
  struct case_t {
    std::string text;
    std::vector<std::string> lines;
  };
  const case_t cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"\n\n", {"", ""}},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.lines, split_into_lines(c.text)) << testing::PrintToString(c.text);
}

TEST(ConfigFileTest, AcceptedLines) {
  const std::string s = "the configuration file q.conf:";
  struct case_t {
    std::string text;
    std::vector<std::string> entries;
  };
  // Options that are not in the file get no entry, not even `--cores` with its default. Repeated
  // lines are collected in order, also for an option allowed only once, so this step does not
  // enforce the count. Only the first `=` separates name from value, and blanks are trimmed around
  // a value but kept inside it.
  const case_t cases[] = {
      {"", {}},
      {"\n   \n# comment only\n\t# indented comment\n", {}},
      {"bind = 0.0.0.0   # listen everywhere\n", {"--bind=" + s + "0.0.0.0"}},
      {"bind=a\nbind=b\n", {"--bind=" + s + "a|b"}},
      {"cores=2\ncores=3\n", {"--cores=" + s + "2|3"}},
      {"no-update-check\n   no-update-check   # twice\n", {"--no-update-check=" + s + "|"}},
      {"server-name = my  server \t\n", {"--server-name=" + s + "my  server"}},
      {"server-name=a=b\n", {"--server-name=" + s + "a=b"}},
      {"cores=4\r\nbind=x\r\n", {"--bind=" + s + "x", "--cores=" + s + "4"}},
      {"cores=4", {"--cores=" + s + "4"}},
      // A config-file line is an ordinary entry and is never followed.
      {"config-file=other.conf\n", {"--config-file=" + s + "other.conf"}},
  };
  for (const case_t &c : cases) {
    testing::internal::CaptureStderr();
    option_map_t map = read_config_text(c.text, "q.conf", subcommand_specs(), all_specs());
    // Also ends the capture, which has to happen in every round, since a second capture cannot
    // start while one is running.
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.text;
    EXPECT_EQ(c.entries, describe(map)) << testing::PrintToString(c.text);
  }
}

TEST(ConfigFileTest, ParseErrorsNameTheLine) {
  struct case_t {
    std::string text;
    std::string message;
  };
  const case_t cases[] = {
      {"cores\n", "Config file q.conf: parse error at line 1"},
      {"cores 4\n", "Config file q.conf: parse error at line 1"},
      {"cores   =   \n", "Config file q.conf: parse error at line 1: no parameter for option 'cores'"},
      {"cores=# nothing\n", "Config file q.conf: parse error at line 1: no parameter for option 'cores'"},
      {"=4\n", "Config file q.conf: parse error at line 1"},
      {"  = 4\n", "Config file q.conf: parse error at line 1"},
      {"no-update-check = yes\n",
       "Config file q.conf: parse error at line 1: unexpected data after no-parameter option 'no-update-check'"},
      {"no-update-check=\n",
       "Config file q.conf: parse error at line 1: unexpected data after no-parameter option 'no-update-check'"},
      {"no-update-check x\n",
       "Config file q.conf: parse error at line 1: unexpected data after no-parameter option 'no-update-check'"},
      {"--bind=1.2.3.4\n", "Config file q.conf: parse error at line 1: unrecognized option name '--bind'"},
      {"c=4\n", "Config file q.conf: parse error at line 1: unrecognized option name 'c'"},
      {"color=red\n", "Config file q.conf: parse error at line 1: unrecognized option name 'color'"},
      {"# header\n\nbind=a\ncolour=red\n",
       "Config file q.conf: parse error at line 4: unrecognized option name 'colour'"},
      {"bind=a\r\n\r\ncores\r\n", "Config file q.conf: parse error at line 3"},
      // The first bad line ends reading, before the warning about other subcommands' options.
      {"join=h\ncores\nnope=1\n", "Config file q.conf: parse error at line 2"},
  };
  for (const case_t &c : cases) {
    testing::internal::CaptureStderr();
    try {
      read_config_text(c.text, "q.conf", subcommand_specs(), all_specs());
      ADD_FAILURE() << "accepted " << testing::PrintToString(c.text);
    } catch (const file_parse_error_t &e) {
      EXPECT_EQ(c.message, e.what()) << testing::PrintToString(c.text);
      EXPECT_EQ("the configuration file q.conf", e.source());
    }
    // Reading stopped at the error, so the `join` line ahead of it in the last case has not caused
    // a warning.
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << testing::PrintToString(c.text);
  }
}

TEST(ConfigFileTest, OptionsOfOtherSubcommandsAreIgnoredWithOneWarning) {
  testing::internal::CaptureStderr();
  // Lines for other subcommands are not checked against their option's kind: `http-port` lacks its
  // value and the flag `daemon` has one, yet both are merely ignored. The warning names each
  // option once, in alphabetical order, although `join` comes first in the file and appears twice.
  option_map_t map = read_config_text("join=h1\ncores=2\nhttp-port\ndaemon=whatever\njoin=h2\n", "q.conf",
                                      subcommand_specs(), all_specs());
  EXPECT_EQ(
      "Warning: The following options are not used by this invocation of quillmoor and will be ignored: "
      "daemon, http-port, join\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::vector<std::string>{"--cores=the configuration file q.conf:2"}, describe(map));
}

// The real option sets: the file is read with every subcommand's options known.
TEST(ConfigFileTest, ReadsFilesWithTheProgramsOptions) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/q.conf";
  {
    // The inner block closes the stream, so that the text is on disk before the file is read.
    std::ofstream out(path);
    out << "# create\ndirectory = /var/lib/q\nserver-tag=a\nserver-tag=b\ncores=4\n";
  }
  std::vector<help_group_t> help;
  std::vector<option_spec_t> create_specs;
  build_create_options(&help, &create_specs);
  testing::internal::CaptureStderr();
  // Only the subcommand's own options are passed. That `cores` brings a warning and not an error
  // shows that the function itself knows the options of the other subcommands.
  option_map_t map = read_config_file(path, create_specs);
  EXPECT_EQ(
      "Warning: The following options are not used by this invocation of quillmoor and will be ignored: "
      "cores\n",
      testing::internal::GetCapturedStderr());
  const std::string s = "the configuration file " + path + ":";
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"--directory=" + s + "/var/lib/q", "--server-tag=" + s + "a|b"}), describe(map));
}

TEST(ConfigFileTest, MissingFileIsCreatedEmptyAndUnreadableFileFails) {
  test_support::temp_dir_t dir;
  const std::string missing = dir.path() + "/missing.conf";
  std::vector<help_group_t> help;
  std::vector<option_spec_t> serve_specs;
  build_serve_options(&help, &serve_specs);
  // A missing file is no error: it counts as empty, and the checks below show that reading has
  // created it with size 0.
  EXPECT_TRUE(read_config_file(missing, serve_specs).empty());
  struct stat st;
  ASSERT_EQ(0, stat(missing.c_str(), &st));
  EXPECT_EQ(0, st.st_size);

  // A directory in place of a file, and a file whose parent directories are missing. Both fail for
  // any user, root included, which a file with its read permission removed would not. The second
  // also shows that parent directories are not created.
  const std::string unreadable[] = {dir.path(), dir.path() + "/no/such/dir/q.conf"};
  for (const std::string &path : unreadable) {
    try {
      read_config_file(path, serve_specs);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ("Trouble reading config file '" + path + "'", e.what());
      // Trouble with the file itself must not arrive as an option error, because those are printed
      // with a usage block.
      EXPECT_EQ(nullptr, dynamic_cast<const option_error_t *>(&e));
    }
  }
}

}  // namespace config_file_test
}  // namespace
}  // namespace options
