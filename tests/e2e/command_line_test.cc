// The executable's command line as a person meets it: dispatch, help, option errors, option checks, the
// configuration file, the data-directory lock, the process-id file and the log file. Every case compares standard
// output, standard error and the exit status exactly.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "e2e/server_process.hpp"
#include "runtime/exclusive_files.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_program;

namespace {
namespace command_line_test {

// Runs the quillmoor executable as a child process and compares what it prints and how it exits
// with literal expected text. Most tests hand a table of case_t rows to run_cases, which puts the
// test's temporary directory in place of the "@T" marks and starts one process per row. Tests
// whose output varies between runs call run_program or the e2e helpers themselves and match with
// regular expressions. After the runs, the tests look at the directory to see which files were
// left, removed or never made, so the files a test sets up must exist before its table is run.
const char *const create_help =
    "'quillmoor create' is used to prepare a directory to act as the storage location for a Quillmoor server.\n"
    "File path options:\n"
    "  -d [ --directory ] path               specify directory to store data and\n"
    "                                        metadata\n"
    "  --io-threads n                        how many simultaneous I/O operations can\n"
    "                                        happen at the same time\n"
    "  --cache-size mb                       total cache size (in megabytes) for the\n"
    "                                        process. Can be 'auto'.\n"
    "\n"
    "Server options:\n"
    "  -n [ --server-name ] arg              the name for this server (as will appear in\n"
    "                                        the metadata).  If not specified, one will\n"
    "                                        be generated from the hostname and a random\n"
    "                                        alphanumeric string.\n"
    "  -t [ --server-tag ] arg               a tag for this server. Can be specified\n"
    "                                        multiple times.\n"
    "\n"
    "Authentication options:\n"
    "  --initial-password {auto | password}  sets an initial password for the \"admin\"\n"
    "                                        user on a new server.  If set to auto, a\n"
    "                                        random password will be generated.\n"
    "  --cluster-secret-file path            a file, readable only by its owner, holding\n"
    "                                        the secret (at least 16 bytes) that every\n"
    "                                        server and proxy of the cluster shares; a\n"
    "                                        peer that cannot prove it holds the same\n"
    "                                        secret is refused.  On create, a new random\n"
    "                                        secret is written there when the file does\n"
    "                                        not exist.\n"
    "\n"
    "Set User/Group options:\n"
    "\n"
    "Help options:\n"
    "  -h [ --help ]                         print this help\n"
    "  -v [ --version ]                      print the version number of quillmoor\n"
    "\n"
    "Log options:\n"
    "  --log-file file                       specify the file to log to, defaults to\n"
    "                                        'log_file'\n"
    "  --no-update-check                     disable checking for available updates.\n"
    "                                        Also turns off anonymous usage data\n"
    "                                        collection.\n"
    "\n"
    "Configuration file options:\n"
    "  --config-file                         take options from a configuration file\n"
    "\n";

// Both hints are plain character pointers, and two of those cannot be added together. An expected
// text that joins one to a literal therefore needs a std::string on one side of the plus sign.
const char *const serve_hint = "Run 'quillmoor help serve' for help on the command\n";
// Expected after an error that is reported while no log file is open, as when the lock on the data
// directory is refused.
const char *const no_log_file =
    "Previous message may not have been written to the log file (cannot open or find log file).\n";

// Every "@T" becomes the test's directory.
std::string fill(const std::string &text, const std::string &dir) {
  // The output is built separately, so an inserted directory name is not scanned again. With dir
  // "/tmp/x", "@T/none" becomes "/tmp/x/none".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // At the last character compare sees a single character, which cannot equal "@T", so a
    // trailing "@" is copied as it is and nothing is read past the end.
    if (text.compare(i, 2, "@T") == 0) {
      out += dir;
      // Steps over the "T"; the loop's own increment has already accounted for the "@".
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The directory appears twice in the message. Callers may pass "@T/none" inside a table, where
// fill replaces both places later, or a real path when they compare directly.
std::string missing_directory(const std::string &dir) {
  return "The directory '" + dir + "' does not exist, run 'quillmoor create -d \"" + dir + "\"' and try again.\n";
}

bool exists(const std::string &path) {
  // lstat does not follow links, so a dangling symbolic link still counts as present. Any failure,
  // not just a missing name, reads as absent.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Replaces the contents of an existing file. The return type has to be void because ASSERT_NE
// returns from the function on failure; that leaves only this helper, and the calling test carries
// on.
void write_file(const std::string &path, const std::string &contents) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs(contents.c_str(), f);
  fclose(f);
}

// One command line and its complete expected result. The arguments and both output texts may
// contain "@T"; an empty out or err means that the stream must stay silent.
struct case_t {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// Rows run in order and share one directory, so a file left by one row is visible to those after
// it. Differences in status or text are recorded and the next row still runs.
void run_cases(const std::vector<case_t> &cases, const std::string &dir) {
  for (const case_t &c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string &a : c.args) {
      args.push_back(fill(a, dir));
      shown += " '" + args.back() + "'";
    }
    // The trace shows the arguments after substitution, each in quotes, so an empty argument is
    // visible and a failing row can be told from its neighbours.
    SCOPED_TRACE("quillmoor" + shown);
    child_result_t res = run_program(QUILLMOOR_BINARY, args);
    // A child that did not exit normally has no status worth comparing. The assertion leaves
    // run_cases, so the remaining rows are skipped, while the test that called it continues.
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(c.exit_code, res.exit_code);
    EXPECT_EQ(fill(c.out, dir), res.out);
    EXPECT_EQ(fill(c.err, dir), res.err);
  }
}

// Errors in choosing a subcommand are expected on standard output with status 1 and an empty
// standard error, unlike the option errors in the later tests, which go to standard error.
TEST(CommandLine, DispatchHelpAndVersion) {
  test_support::temp_dir_t tmp;
  // The warning about extra parameters has no line break of its own, so the banner is expected
  // directly after its full stop, on the same line.
  const std::string banner = QUILLMOOR_VERSION_BANNER "\n";
  auto unrecognized_word = [&](const std::string &w) {
    return "ERROR: Unrecognized subcommand '" + w + "'. Try 'quillmoor help'.\n";
  };
  // Matching is exact: a different case ("Serve"), a prefix ("serv") and an empty word are each
  // refused and quoted back unchanged. Three spellings of the help request and "create --help"
  // must all give the same create_help text.
  run_cases(
      {
          {{"--version"}, 0, banner, ""},
          {{"-v"}, 0, banner, ""},
          {{"-v", "x", "y"}, 0, "WARNING: Ignoring extra parameters after '-v'." + banner, ""},
          {{"--version", "serve"}, 0, "WARNING: Ignoring extra parameters after '--version'." + banner, ""},
          {{"help", "create"}, 0, create_help, ""},
          {{"--help", "create"}, 0, create_help, ""},
          {{"-h", "create"}, 0, create_help, ""},
          {{"create", "--help"}, 0, create_help, ""},
          // --help wins over --version, and neither touches the data directory.
          {{"create", "--version", "--help", "-d", "@T/untouched"}, 0, create_help, ""},
          {{"create", "--version"}, 0, banner, ""},
          {{"help", "nonsense"}, 1, "ERROR: No help for 'nonsense'\n", ""},
          {{"-h", "serve", "extra"},
           1,
           "ERROR: Too many parameters to 'quillmoor help'.  Try 'quillmoor help [subcommand]'.\n",
           ""},
          {{"Serve"}, 1, unrecognized_word("Serve"), ""},
          {{"serv"}, 1, unrecognized_word("serv"), ""},
          {{""}, 1, unrecognized_word(""), ""},
          {{"start-worker"}, 1, unrecognized_word("start-worker"), ""},
          {{"start-worker", "pipe", "more"}, 1, unrecognized_word("start-worker"), ""},
      },
      tmp.path());
  // The row that names this directory asks only for help, so acting on -d before answering would
  // show up here.
  EXPECT_FALSE(exists(tmp.path() + "/untouched"));
}

TEST(CommandLine, GeneralHelpListsTheSubcommandsAfterTheOptions) {
  child_result_t res = run_program(QUILLMOOR_BINARY, {"help"});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ("", res.err);
  // Only the beginning and the end of the general help are fixed here. The option lists between
  // head and tail can change without touching this test.
  const std::string head =
      "Running 'quillmoor' will create a new data directory or use an existing one,\n"
      "  and serve as a Quillmoor server.\n"
      "File path options:\n";
  const std::string tail =
      "\n\n"
      "There are a number of subcommands for more specific tasks:\n"
      "    'quillmoor create': prepare files on disk for a new server instance\n"
      "    'quillmoor serve': use an existing data directory to host data and serve queries\n"
      "    'quillmoor proxy': serve queries from an existing cluster but don't host data\n"
      "    'quillmoor export': export data from an existing cluster into a file or directory\n"
      "    'quillmoor import': import data from from a file or directory into an existing cluster\n"
      "    'quillmoor dump': export and compress data from an existing cluster\n"
      "    'quillmoor restore': import compressed data into an existing cluster\n"
      "    'quillmoor index-rebuild': rebuild outdated secondary indexes\n"
      "\n"
      "For more information, run 'quillmoor help [subcommand]'.\n";
  EXPECT_EQ(0u, res.out.find(head));
  // Must come before the subtraction below: with an output shorter than tail the unsigned
  // difference would wrap round and substr would throw instead of reporting a failure.
  ASSERT_GE(res.out.size(), tail.size());
  EXPECT_EQ(tail, res.out.substr(res.out.size() - tail.size()));
  for (const char *word : {"--help", "-h", "help"}) {
    child_result_t same = run_program(QUILLMOOR_BINARY, {word});
    EXPECT_EQ(res.out, same.out) << word;
  }
  // "proxy" on its own fails for want of --join, as the next test shows, so equal output here also
  // means that --help is answered before required options are checked.
  for (const char *sub : {"serve", "proxy"}) {
    child_result_t a = run_program(QUILLMOOR_BINARY, {"help", sub});
    child_result_t b = run_program(QUILLMOOR_BINARY, {sub, "--help"});
    EXPECT_EQ(0, a.exit_code);
    // 11 is the length of the opening quote, "quillmoor" and the space. For "serve" the first 16
    // characters are compared, which is "'quillmoor serve".
    EXPECT_EQ(std::string("'quillmoor ") + sub, a.out.substr(0, 11 + strlen(sub))) << sub;
    EXPECT_EQ(a.out, b.out) << sub;
  }
}

// Parsing errors name the option and end with a hint, preceded by that option's usage when the
// option is known. Errors in a value are a single message without a hint.
TEST(CommandLine, OptionErrorsAndChecks) {
  test_support::temp_dir_t tmp;
  // Shared by the missing and the repeated parameter: both print the usage of the one option
  // concerned, not the whole help.
  const std::string cores_usage =
      "Usage:\n"
      "  -c [ --cores ] n  the number of cores to use\n"
      "\n";
  // The numbers sit on the limits. Cores 127 passes, while 0 and 128 fail; cache size 2047 passes
  // and 2048 fails. The port messages imply a base of 29015: an offset of 60000 gives 89015, which
  // is too high, and 36520 gives exactly 65535, which is accepted. "1e3" is refused as a whole,
  // not read as 1. Reaching the missing-directory message is the sign that the earlier checks
  // passed.
  run_cases(
      {
          {{"serve", "--cores"},
           1,
           "",
           "Error in the command line: Option '--cores' is missing its parameter.\n" + cores_usage + serve_hint},
          {{"serve", "--cores", "2", "--cores", "3"},
           1,
           "",
           "Error in the command line: Option '--cores' specified too many times.\n" + cores_usage + serve_hint},
          {{"serve", "--bogus"},
           1,
           "",
           std::string("Error in the command line: Unrecognized option '--bogus'.\n") + serve_hint},
          {{"serve", "foo"},
           1,
           "",
           std::string("Error in the command line: Unexpected positional parameter 'foo' (did you forget the option "
                       "name, or forget to quote a parameter list?).\n") +
               serve_hint},
          // An option word first starts the default run, with its own hint.
          {{"-j"},
           1,
           "",
           "Error in the command line: Option '-j' is missing its parameter.\n"
           "Usage:\n"
           "  -j [ --join ] host[:port]  host and port of a quillmoor server to connect to\n"
           "\n"
           "Run 'quillmoor help' for help on the command\n"},
          {{"proxy"},
           1,
           "",
           "Error in command line: Option '--join' must be specified.\n"
           "Usage:\n"
           "  -j [ --join ] host[:port]  host and port of a quillmoor server to connect to\n"
           "\n"
           "Run 'quillmoor help proxy' for help on the command\n"},
          {{"serve", "-d", "@T/none", "--cores", "0"},
           1,
           "",
           "ERROR: number specified for cores to use must be between 1 and 127\n"},
          {{"serve", "-d", "@T/none", "--cores", "128"},
           1,
           "",
           "ERROR: number specified for cores to use must be between 1 and 127\n"},
          {{"serve", "-d", "@T/none", "--port-offset", "60000"},
           1,
           "",
           "port has a value (89015) above the maximum allowed port (65535). Note port_offset is set to 60000 which "
           "may cause this error.\n"},
          // Checks pass: the run goes on to the (missing) data directory.
          {{"serve", "-d", "@T/none", "--cores", "127", "--port-offset", "36520", "--cache-size", "2047"},
           1,
           "",
           missing_directory("@T/none")},
          {{"serve", "-d", "@T/none", "--cache-size", "2048"},
           1,
           "",
           "ERROR: cache-size is 2048 MB, which is larger than the maximum legal cache size for this platform (2047 "
           "MB)\n"},
          {{"serve", "-d", "@T/none", "--cache-size", "1e3"},
           1,
           "",
           "ERROR: cache-size should be a number or 'auto', got '1e3'\n"},
      },
      tmp.path());
  // Neither the refused runs nor the one that passed the checks may create the directory they were
  // given.
  EXPECT_FALSE(exists(tmp.path() + "/none"));
}

TEST(CommandLine, ConfigurationFileLiesBetweenCommandLineAndDefaults) {
  test_support::temp_dir_t tmp;
  write_file(tmp.path() + "/bad.conf", "# cores for the test\ncores=2\n\nno-such-option=1\n");
  // 500 is outside the range of 1 to 127, so this file works only when the command line supplies
  // its own --cores.
  write_file(tmp.path() + "/dir.conf", "directory=" + tmp.path() + "/from-file\ncores=500\n");
  write_file(tmp.path() + "/ok.conf", "directory=" + tmp.path() + "/from-file\n");
  write_file(tmp.path() + "/negative.conf", "cluster-port=-1\n");
  // With the base of 29015 this offset gives 29015 - 30000 = -985, the value quoted in the
  // expected message.
  write_file(tmp.path() + "/below.conf", "port-offset=-30000\n");
  // The row without -d or a file relies on there being no quillmoor_data in the child's working
  // directory, since it expects that relative name to be reported as missing.
  run_cases(
      {
          {{"serve", "--config-file", "@T/bad.conf"},
           1,
           "",
           std::string("Error in the configuration file @T/bad.conf: Config file @T/bad.conf: parse error at line 4: "
                       "unrecognized option name 'no-such-option'\n") +
               serve_hint},
          // The file's value is used where the command line gives none...
          {{"serve", "--config-file", "@T/ok.conf"}, 1, "", missing_directory("@T/from-file")},
          // ...and the command line's where it gives one.
          {{"serve", "--config-file", "@T/ok.conf", "-d", "@T/from-cmd"}, 1, "", missing_directory("@T/from-cmd")},
          // A bad value in the file is refused, unless the command line replaces it.
          {{"serve", "--config-file", "@T/dir.conf"},
           1,
           "",
           "ERROR: number specified for cores to use must be between 1 and 127\n"},
          {{"serve", "--config-file", "@T/dir.conf", "--cores", "3"}, 1, "", missing_directory("@T/from-file")},
          // Without a file the default directory is used (relative, so the message names it as given).
          {{"serve", "--cores", "3"}, 1, "", missing_directory("quillmoor_data")},
          // A file can give a negative value, which the command line cannot; as a port it is refused.
          {{"serve", "--config-file", "@T/negative.conf", "-d", "@T/none"},
           1,
           "",
           "port has a value (-1) below the minimum allowed port (0).\n"},
          {{"serve", "--config-file", "@T/below.conf", "-d", "@T/none"},
           1,
           "",
           "port has a value (-985) below the minimum allowed port (0). Note port_offset is set to -30000 which may "
           "cause this error.\n"},
          // Two files: the message alone, before either is read (reading creates a missing file).
          {{"serve", "--config-file", "@T/first.conf", "--config-file", "@T/second.conf"},
           1,
           "",
           "Option '--config-file' appears multiple times (when it should only appear once.)\n"},
          {{"--config-file", "@T/ok.conf", "--config-file", "@T/ok.conf"},
           1,
           "",
           "Option '--config-file' appears multiple times (when it should only appear once.)\n"},
      },
      tmp.path());
  // Since reading creates a missing file, the absence of both shows that the repeated option was
  // refused before either was opened.
  EXPECT_FALSE(exists(tmp.path() + "/first.conf"));
  EXPECT_FALSE(exists(tmp.path() + "/second.conf"));
}

TEST(CommandLine, DataDirectoryLock) {
  test_support::temp_dir_t tmp;
  const std::string full = tmp.path() + "/full";
  ASSERT_EQ(0, mkdir(full.c_str(), 0755));
  // An existing metadata file makes the directory count as already created. Being a regular file,
  // it also serves as a path component that cannot hold a subdirectory, which gives the "Not a
  // directory" row.
  write_file(full + "/metadata", "");
  const std::string held = tmp.path() + "/held";
  ASSERT_EQ(0, mkdir(held.c_str(), 0755));
  int fd;
  // The test process itself holds the lock, so the child meets a directory that is in use. The
  // descriptor has to stay open until run_cases has returned; closing it sooner would let the
  // serve row get past the lock.
  ASSERT_EQ(0, os_open_locked_file(held + "/dirlock", &fd));

  run_cases(
      {
          {{"create", "-d", "@T/full"}, 1, "", "The path '@T/full' already exists.  Delete it and try again.\n"},
          {{"serve", "-d", "@T/missing"}, 1, "", missing_directory("@T/missing")},
          {{"serve", "-d", "@T/held"},
           1,
           "",
           std::string("error: flock failed: Resource temporarily unavailable\n") + no_log_file +
               "Could not open directory '@T/held': Input/output error\n"},
          {{"create", "-d", "@T/full/metadata/sub"},
           1,
           "",
           "Could not create directory '@T/full/metadata/sub': Not a directory\n"},
      },
      tmp.path());
  close(fd);

  // A directory that create made and completed is kept, and its lock is gone.
  const std::string fresh = tmp.path() + "/fresh";
  // Run directly rather than through the table because its standard output is not compared, only
  // its status, its silence on standard error and the files it leaves.
  child_result_t res = run_program(QUILLMOOR_BINARY, {"create", "-d", fresh});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ("", res.err);
  EXPECT_TRUE(exists(fresh + "/metadata"));
  EXPECT_FALSE(exists(fresh + "/dirlock"));

  // The refused create must leave the existing directory as it found it: the metadata file still
  // there and no lock file added.
  EXPECT_TRUE(exists(full + "/metadata"));
  EXPECT_FALSE(exists(full + "/dirlock"));
  EXPECT_FALSE(exists(tmp.path() + "/missing"));
  // Being refused the lock comes before the log file is opened, which is why that row also expects
  // the no_log_file text.
  EXPECT_FALSE(exists(held + "/log_file"));
}

TEST(CommandLine, ServeRunLogsToTheFileAndTheConsoleAndRemovesThePidFile) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  // An empty metadata file gets the run past the check for an existing directory, so it fails only
  // when the contents are read, after start-up lines and log file are in place.
  write_file(dir + "/metadata", "");
  const std::string pid = tmp.path() + "/pid";
  child_result_t res = run_program(QUILLMOOR_BINARY, {"serve", "-d", dir, "--cores", "2", "--pid-file", pid});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(1, res.exit_code);
  // Takes the first line with its line break. If there were none, npos + 1 wraps to 0 and the
  // comparison is made with an empty string, which fails cleanly.
  EXPECT_EQ("Running " QUILLMOOR_VERSION_BANNER "...\n", res.out.substr(0, res.out.find('\n') + 1));
  // regex_match has to cover the whole output, so these three lines are all that may appear. The
  // system description in parentheses varies by machine and is left open.
  const std::regex console_out(
      "Running [^\n]+\\.\\.\\.\nRunning on [0-9]+\\.[0-9]+\\.[0-9]+ \\([^\n]*\\)\nLoading data from directory " + dir +
      "\n");
  EXPECT_TRUE(std::regex_match(res.out, console_out)) << res.out;
  // An empty file is no data file: a user error, which goes to standard error after the version line; the log file
  // is installed, so nothing else is said.
  EXPECT_EQ("Version: " QUILLMOOR_VERSION_BANNER "\nerror: This doesn't appear to be a Quillmoor data file.\n",
            res.err);

  FILE *f = fopen((dir + "/log_file").c_str(), "r");
  ASSERT_NE(nullptr, f);
  std::string contents;
  char buf[4096];
  // Reads until fread returns 0, appending the count actually read, so a last, partly filled
  // buffer is handled and zero bytes would be kept.
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;) contents.append(buf, n);
  fclose(f);
  // Group 1 is the timestamp and group 2 the level. Each timestamp field has a fixed width, which
  // the ordering check below depends on.
  const std::regex line(
      "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9}) [0-9]+\\.[0-9]{6}s (notice|error): (.*)");
  std::vector<std::string> levels, timestamps;
  size_t start = 0;
  for (size_t nl; (nl = contents.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::smatch m;
    // The line needs a named string: the match results point into it and are read after the match.
    const std::string text = contents.substr(start, nl - start);
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    timestamps.push_back(m[1]);
    levels.push_back(m[2]);
  }
  // start ends just past the last line break, so equality means that the file does not stop in the
  // middle of a record.
  EXPECT_EQ(contents.size(), start);
  EXPECT_EQ((std::vector<std::string>{"notice", "notice", "notice", "error"}), levels);
  // Fixed-width fields, largest unit first, make text order the same as time order. The comparison
  // is strict, so two records with the same timestamp would fail.
  for (size_t i = 1; i < timestamps.size(); ++i) EXPECT_LT(timestamps[i - 1], timestamps[i]);

  // A user error ends the process at once: the pid file goes, the lock file may stay (its lock went with the
  // process), and the data directory is left as it was.
  EXPECT_FALSE(exists(pid));
  EXPECT_TRUE(exists(dir + "/metadata"));
}

TEST(CommandLine, ProcessIdFileAndInitialPassword) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  // The metadata file lets both serve rows get beyond the missing-directory check to the pid-file
  // check. Their empty standard output shows that the refusal comes before the "Running" line.
  write_file(dir + "/metadata", "");
  write_file(tmp.path() + "/taken", "1234");
  run_cases(
      {
          {{"serve", "-d", "@T/data", "--pid-file", "@T/taken"},
           1,
           "",
           "error: The pid-file specified already exists. This might mean that an instance is already running.\n"},
          {{"serve", "-d", "@T/data", "--pid-file", "@T/no-dir/pid"},
           1,
           "",
           "error: Cannot access the pid-file directory.\n"},
          {{"--initial-password"},
           1,
           "",
           "Error in the command line: Option '--initial-password' is missing its parameter.\n"
           "Usage:\n"
           "  --initial-password {auto | password}  sets an initial password for the \"admin\"\n"
           "                                        user on a new server.  If set to auto, a\n"
           "                                        random password will be generated.\n"
           "\n"
           "Run 'quillmoor help' for help on the command\n"},
      },
      tmp.path());
  // A refused run must neither overwrite nor delete a pid file that it did not write.
  EXPECT_EQ("1234", [&] {
    FILE *f = fopen((tmp.path() + "/taken").c_str(), "r");
    char buf[16] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    return std::string(buf, n);
  }());

  // The directory is missing, so the run fails, yet the generated password is expected on standard
  // output: it is produced before the directory is looked at.
  child_result_t res =
      run_program(QUILLMOOR_BINARY, {"serve", "-d", tmp.path() + "/none", "--initial-password", "auto"});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(1, res.exit_code);
  EXPECT_TRUE(std::regex_match(res.out, std::regex("Generated random admin password: [0-9a-f-]{36}\n"))) << res.out;
  EXPECT_EQ(missing_directory(tmp.path() + "/none"), res.err);
}

TEST(CommandLine, BackupToolSubcommandsStartTheirTool) {
  test_support::temp_dir_t tmp;
  // Status 3 differs from the 0 and 1 expected of quillmoor elsewhere, so it can only have come
  // from the script. The script names its shell by absolute path and uses only shell built-ins, so
  // it works with the reduced PATH.
  write_file(tmp.path() + "/quillmoor-export", "#!/bin/sh\necho \"export tool:$*\"\nexit 3\n");
  // fopen creates files without execute permission, and the script could not be started without
  // it.
  ASSERT_EQ(0, chmod((tmp.path() + "/quillmoor-export").c_str(), 0755));
  const char *old_path = getenv("PATH");
  // Copied before setenv, since changing the environment may invalidate the pointer that getenv
  // returned.
  const std::string saved_path = old_path != nullptr ? old_path : "";
  // PATH holds the temporary directory and nothing else, so quillmoor-dump cannot be found even on
  // a machine where it is installed.
  setenv("PATH", tmp.path().c_str(), 1);
  const std::string dump_failure =
      "Error when launching 'quillmoor-dump': No such file or directory\n"
      "The quillmoor-dump command depends on the Quillmoor Python driver, which must be installed.\n"
      "If the Python driver is already installed, make sure that the PATH environment variable\n"
      "includes the location of the backup scripts, and that the current user has permission to\n"
      "access and run the scripts.\n";
  // Results are collected first and checked only after PATH is restored, so no failing assertion
  // can leave the test process with the altered value.
  std::vector<child_result_t> results;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"help", "dump"}, {"dump", "-f", "x"}, {"export", "-e", "db", "--format", "json"}, {"help", "export"}}) {
    results.push_back(run_program(QUILLMOOR_BINARY, args));
  }
  setenv("PATH", saved_path.c_str(), 1);

  // The first two results are the dump commands. "help dump" fails just as "dump" does, because
  // help for these subcommands comes from the tool itself. Only the start of the error is
  // compared.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, results[i].exit_code);
    EXPECT_EQ("", results[i].out);
    EXPECT_EQ(0u, results[i].err.find(dump_failure)) << results[i].err;
  }
  // The tool replaces the process: its output and status are what the caller sees.
  EXPECT_EQ(3, results[2].exit_code);
  // The subcommand word is dropped and the other arguments are passed on in order.
  EXPECT_EQ("export tool:-e db --format json\n", results[2].out);
  EXPECT_EQ(3, results[3].exit_code);
  // "help export" is turned into a call of the tool with --help.
  EXPECT_EQ("export tool:--help\n", results[3].out);
}

TEST(CommandLine, DefaultRunKeepsTheNameOfAnExistingDirectory) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  // The name is fixed at creation; the later run asks for another one and must keep this one.
  e2e::create_directory(dir, {"-n", "original", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  child_result_t res =
      e2e::serve_once({"--server-name", "renamed", "-d", dir, "--cores", "1", "--port-offset", std::to_string(offset)});
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(0, res.exit_code);
  EXPECT_EQ("WARNING: ignoring --server-name because this server already has a name.\n",
            e2e::without_secret_warning(res.err));
  const std::string first = "Running " QUILLMOOR_VERSION_BANNER "...\n";
  // The first line is compared as plain text, so no character of the banner is read as a pattern.
  // It is an assertion because substr below would throw on a shorter output.
  ASSERT_EQ(first, res.out.substr(0, first.size()));
  // With the first line cut off, "^" ties the pattern to the second line. Further lines may
  // follow, so this is a search and not a full match.
  EXPECT_TRUE(std::regex_search(res.out.substr(first.size()),
                                std::regex("^Running on [^\n]+\nLoading data from directory " + dir + "\n")))
      << res.out;
  // The ready line must show the stored name, which together with the warning proves that
  // --server-name had no effect.
  EXPECT_TRUE(std::regex_search(res.out, std::regex("\nServer ready, \"original\" [0-9a-f-]{36}\n"))) << res.out;
}

}  // namespace command_line_test
}  // namespace
