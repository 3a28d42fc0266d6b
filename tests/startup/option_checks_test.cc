// The option readers: accepted value forms, their results, and the exact message of each refusal.

#include "startup/option_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "support/child_process.hpp"

namespace {
namespace option_checks_test {

// A map whose entries all come from the command line.
options::option_map_t opts(const std::vector<std::pair<std::string, std::vector<std::string>>> &entries) {
  // Keeps two cases apart that the tests rely on: a name missing from the map, and a name present
  // with an empty value list. If a name is repeated in the entries, the last one replaces the
  // earlier ones.
  options::option_map_t map;
  for (const auto &entry : entries) map[entry.first] = {"the command line", entry.second};
  return map;
}

// The message of the std::runtime_error that f throws, or a note that it threw nothing.
std::string error_of(const std::function<void()> &f) {
  // Only std::runtime_error is turned into text. Another exception type passes through and fails
  // the test, and a missing throw shows up as a readable mismatch against the expected message.
  try {
    f();
  } catch (const std::runtime_error &ex) {
    return ex.what();
  }
  return "no exception";
}

// A fresh directory for one test, removed at its end.
class scratch_dir_t {
 public:
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // share the same path, so only one scratch_dir_t may exist at a time; a second one would wipe
  // the first one's files.
  scratch_dir_t() : path_(testing::TempDir() + "option_checks_test_" + std::to_string(getpid())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~scratch_dir_t() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

TEST(OptionChecksTest, ThreadCounts) {
  struct case_t {
    // These two readers report a range error on stderr and return false, with the count passed
    // back through the pointer. Sharing one signature lets a single table drive both.
    bool (*reader)(const options::option_map_t &, int *);
    const char *name;
    const char *value;
    bool accepted;
    const char *err;
  };
  const char *const cores_range = "ERROR: number specified for cores to use must be between 1 and 127\n";
  const char *const io_range = "ERROR: io-threads must be between 1 and 1000000\n";
  // The rows sit on both sides of each limit: 127 cores pass and 128 do not, 1000000 io-threads
  // pass and 1000001 do not, and 0 is refused by both readers.
  const case_t cases[] = {
      {&read_cores, "--cores", "1", true, ""},
      {&read_cores, "--cores", "127", true, ""},
      {&read_cores, "--cores", "128", false, cores_range},
      {&read_cores, "--cores", "0", false, cores_range},
      {&read_cores, "--cores", "-3", false, cores_range},
      {&read_io_threads, "--io-threads", "64", true, ""},
      {&read_io_threads, "--io-threads", "1000000", true, ""},
      {&read_io_threads, "--io-threads", "1000001", false, io_range},
      {&read_io_threads, "--io-threads", "0", false, io_range},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    // No accepted row has the value -1, so finding it still there after a refusal shows that the
    // reader left the output alone.
    int count = -1;
    testing::internal::CaptureStderr();
    const bool ok = c.reader(opts({{c.name, {c.value}}}), &count);
    // Accepted rows expect an empty string, so a reader that prints something on success fails
    // too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(ok, c.accepted);
    EXPECT_EQ(count, c.accepted ? std::stoi(c.value) : -1);
  }
  int count;
  // Text that is not an integer takes another path than a number out of range: the reader throws
  // instead of returning false. The leading 4 in '4x' is not enough to make it a number.
  EXPECT_EQ(error_of([&] {
              read_cores(opts({{"--cores", {"4x"}}}), &count);
            }),
            "Option '--cores' (with value '4x') not a valid integer");
}

TEST(OptionChecksTest, CacheSize) {
  const std::string too_large =
      "ERROR: cache-size is %s MB, which is larger than the maximum legal cache size for "
      "this platform (2047 MB)";
  auto larger = [&](const std::string &mb) { return std::regex_replace(too_large, std::regex("%s"), mb); };
  auto not_a_number = [](const std::string &text) {
    return "ERROR: cache-size should be a number or 'auto', got '" + text + "'";
  };
  // Three outcomes are told apart: nullopt when no value is given, a setting built from an empty
  // optional for 'auto', and a setting built from a byte count for a number.
  EXPECT_EQ(read_cache_size(opts({})), std::nullopt);
  EXPECT_EQ(read_cache_size(opts({{"--cache-size", {}}})), std::nullopt);
  EXPECT_EQ(read_cache_size(opts({{"--cache-size", {"auto"}}})), cache_size_setting_t(std::optional<uint64_t>()));

  struct case_t {
    std::string text;
    uint64_t bytes;  // when error is empty
    std::string error;
  };
  // Sizes are given in MB and returned in bytes: 100 * 1048576 = 104857600, and the largest, 2047,
  // gives 2146435072. The limit has to be applied before multiplying, since 2^44 MB would wrap to
  // 0 bytes and look legal. 18446744073709551615 still fits a uint64_t and is called too large;
  // one more no longer fits and is reported as not a number.
  const case_t cases[] = {
      {"0", 0, ""},
      {"100", 104857600, ""},
      {"2047", 2146435072, ""},
      {"2048", 0, larger("2048")},
      {"18446744073709551615", 0, larger("18446744073709551615")},  // the product must not wrap into range
      {"17592186044416", 0, larger("17592186044416")},              // 2^44 MiB is 2^64 bytes
      {"18446744073709551616", 0, not_a_number("18446744073709551616")},
      {"1e3", 0, not_a_number("1e3")},
      {"-1", 0, not_a_number("-1")},
      {"", 0, not_a_number("")},
      {"Auto", 0, not_a_number("Auto")},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    const options::option_map_t map = opts({{"--cache-size", {c.text}}});
    if (c.error.empty()) {
      EXPECT_EQ(read_cache_size(map), cache_size_setting_t(std::optional<uint64_t>(c.bytes)));
    } else {
      EXPECT_EQ(error_of([&] { read_cache_size(map); }), c.error);
    }
  }
}

TEST(OptionChecksTest, ServerNameAndTags) {
  EXPECT_EQ(read_server_name(opts({{"--server-name", {"srv_1"}}})).str(), "srv_1");
  // With no value the reader still supplies a name. Its text is not fixed, so only its presence is
  // checked.
  EXPECT_FALSE(read_server_name(opts({{"--server-name", {}}})).empty());
  // The last name ends in a two-byte UTF-8 letter: letters outside ASCII are refused, and the
  // message repeats the bytes unchanged.
  for (const char *bad : {"bad-name", "", "caf\xc3\xa9"}) {
    EXPECT_EQ(error_of([&] {
                read_server_name(opts({{"--server-name", {bad}}}));
              }),
              std::string("server-name '") + bad + "' is invalid.  (Use A-Za-z0-9_ only)\n");
  }

  // Copies the tags in the order the reader's result yields them, so the expectations below check
  // order as well as content.
  auto tags = [](const std::vector<std::string> &values) {
    std::vector<std::string> out;
    for (const name_string_t &t : read_server_tags(opts({{"--server-tag", values}}))) out.push_back(t.str());
    return out;
  };
  EXPECT_EQ(tags({}), std::vector<std::string>({"default"}));
  // Repeated tags collapse into one, and 'default' is added even when other tags are given. Naming
  // it explicitly, as in the next check, does not add it twice.
  EXPECT_EQ(tags({"us_east", "us_east"}), std::vector<std::string>({"default", "us_east"}));
  EXPECT_EQ(tags({"b", "default", "a"}), std::vector<std::string>({"a", "b", "default"}));
  // One bad tag refuses the whole list, and the message names that tag, not the valid one before
  // it.
  EXPECT_EQ(error_of([&] { tags({"ok", "x-y"}); }), "--server_tag x-y is invalid. (Use A-Za-z0-9_ only)\n");
}

TEST(OptionChecksTest, InitialPassword) {
  // A password that is absent or given outright must not be echoed, so the capture spans both
  // calls and has to end up empty.
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_initial_password(opts({})), "");
  EXPECT_EQ(read_initial_password(opts({{"--initial-password", {"s3cret"}}})), "s3cret");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<std::string> generated;
  for (int i = 0; i < 2; ++i) {
    // The capture restarts for each round, so each printed line is compared with the password
    // returned by that same call. The printed line is where the user learns the generated value,
    // so the two must match.
    testing::internal::CaptureStdout();
    generated.push_back(read_initial_password(opts({{"--initial-password", {"auto"}}})));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generated random admin password: " + generated.back() + "\n");
    // The generated password has the textual form of a UUID: lowercase hex digits in groups of 8,
    // 4, 4, 4 and 12.
    EXPECT_TRUE(std::regex_match(generated.back(), std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
        << generated.back();
  }
  // Guards against a generator that returns the same value on every call.
  EXPECT_NE(generated[0], generated[1]);
}

TEST(OptionChecksTest, JoinDelayAndReconnectTimeout) {
  EXPECT_EQ(read_join_delay(opts({})), std::nullopt);
  EXPECT_EQ(read_reconnect_timeout(opts({{"--cluster-reconnect-timeout", {}}})), std::nullopt);
  struct case_t {
    std::optional<int32_t> (*reader)(const options::option_map_t &);
    const char *name;
    const char *text;
    int32_t value;  // when error is null
    const char *error;
  };
  // Each reader has its own maximum, tested at the limit and one above it. Too large is reported
  // only for text that parses as a number: 2147483648 gets that message, while
  // 99999999999999999999 exceeds even 64 bits and is reported as not a number, like signs,
  // fractions and words.
  const case_t cases[] = {
      {&read_join_delay, "--join-delay", "0", 0, nullptr},
      {&read_join_delay, "--join-delay", "2147483647", 2147483647, nullptr},
      {&read_join_delay, "--join-delay", "2147483648", 0, "ERROR: join-delay is too large. Must be at most 2147483647"},
      {&read_join_delay, "--join-delay", "-1", 0, "ERROR: join-delay should be a number, got '-1'"},
      {&read_join_delay, "--join-delay", "1.5", 0, "ERROR: join-delay should be a number, got '1.5'"},
      {&read_reconnect_timeout, "--cluster-reconnect-timeout", "86400", 86400, nullptr},
      {&read_reconnect_timeout, "--cluster-reconnect-timeout", "2147483", 2147483, nullptr},
      {&read_reconnect_timeout, "--cluster-reconnect-timeout", "2147484", 0,
       "ERROR: cluster-reconnect-timeout is too large. Must be at most 2147483"},
      {&read_reconnect_timeout, "--cluster-reconnect-timeout", "99999999999999999999", 0,
       "ERROR: cluster-reconnect-timeout should be a number, got '99999999999999999999'"},
      {&read_reconnect_timeout, "--cluster-reconnect-timeout", "ten", 0,
       "ERROR: cluster-reconnect-timeout should be a number, got 'ten'"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    const options::option_map_t map = opts({{c.name, {c.text}}});
    if (c.error == nullptr) {
      EXPECT_EQ(c.reader(map), std::optional<int32_t>(c.value));
    } else {
      EXPECT_EQ(error_of([&] { c.reader(map); }), c.error);
    }
  }
}

// The cap on client connections: a given count is taken as it is, and without one the open file limit decides, so
// that the two client ports together leave 256 descriptors to the cluster and to files.
TEST(OptionChecksTest, MaxClientConnections) {
  struct default_case_t {
    uint64_t open_file_limit;
    size_t cap;
  };
  // The default is (limit - 256) / 2, held between 64 and 2147483647. For 1024 that is 768 / 2 =
  // 384. For 300 it would be 22, so the floor of 64 applies. A limit of 0 must reach the floor as
  // well, although an unsigned 0 - 256 would wrap to a huge number.
  const default_case_t defaults[] = {
      {1024, 384},
      {1048576, 524160},
      {65536, 32640},
      // A small limit still gets a few connections; a huge one gets the largest count that can be given.
      {300, 64},
      {0, 64},
      {UINT64_MAX, 2147483647},
  };
  for (const default_case_t &c : defaults) {
    EXPECT_EQ(c.cap, default_max_client_connections(c.open_file_limit)) << c.open_file_limit;
    // Reading an option map without the option must give the same cap as calling the default
    // function directly.
    EXPECT_EQ(c.cap, read_max_client_connections(opts({}), c.open_file_limit)) << c.open_file_limit;
  }
  struct case_t {
    const char *text;
    size_t value;  // when error is null
    const char *error;
  };
  // The floor of 64 belongs to the default only, so an explicit 1 or 4 is kept. Zero is refused
  // here, unlike for the join delay.
  const case_t cases[] = {
      {"1", 1, nullptr},
      {"4", 4, nullptr},
      {"5000", 5000, nullptr},
      {"2147483647", 2147483647, nullptr},
      {"2147483648", 0, "ERROR: max-client-connections is too large. Must be at most 2147483647"},
      {"0", 0, "ERROR: max-client-connections should be a positive number, got '0'"},
      {"-4", 0, "ERROR: max-client-connections should be a positive number, got '-4'"},
      {"auto", 0, "ERROR: max-client-connections should be a positive number, got 'auto'"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    const options::option_map_t map = opts({{"--max-client-connections", {c.text}}});
    if (c.error == nullptr) {
      // With a limit of 1024 the default would be 384, so the row with 5000 shows that an explicit
      // count is not cut down to what the open file limit suggests.
      EXPECT_EQ(c.value, read_max_client_connections(map, 1024));
    } else {
      EXPECT_EQ(error_of([&] { read_max_client_connections(map, 1024); }), c.error);
    }
  }
}

TEST(OptionChecksTest, QueryHttpProxy) {
  EXPECT_EQ(read_quql_http_proxy(opts({})), "");
  const std::string format = "--quql-http-proxy format unrecognized, expected [protocol://]host[:port]: ";
  const std::string protocol =
      "--quql-http-proxy protocol unrecognized (%), must be one of http, socks4, socks4a, socks5, and socks5h";
  auto port = [](const std::string &p) {
    return "--quql-http-proxy port (" + p + ") is not in the valid range (0-65535)";
  };
  struct case_t {
    std::string text;
    std::string error;  // empty: accepted unchanged
  };
  // A port is judged by its length as well as its value: 00080 has five digits and passes, 000080
  // has six and is refused although both mean 80. Protocol names are case-sensitive, so HTTP is
  // refused. An empty protocol or an empty port fails the format as a whole instead of getting a
  // message of its own.
  const case_t cases[] = {
      {"socks5://proxy.example:1080", ""},
      {"proxy", ""},
      {"http://a.b-c_d", ""},
      {"socks4a://h", ""},
      {"socks5h://h:65535", ""},
      {"h:00080", ""},
      {"ftp://proxy", std::regex_replace(protocol, std::regex("%"), "ftp")},
      {"HTTP://proxy", std::regex_replace(protocol, std::regex("%"), "HTTP")},
      {"h:0", port("0")},
      {"h:65536", port("65536")},
      {"h:123456", port("123456")},
      {"h:000080", port("000080")},
      {"a b", format + "a b"},
      {"://h", format + "://h"},
      {"h:", format + "h:"},
      {"", format},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    const options::option_map_t map = opts({{"--quql-http-proxy", {c.text}}});
    // The row with empty text still carries an error, so it goes to the refusal branch: an option
    // given as an empty string is refused, while an absent option yields an empty proxy.
    if (c.error.empty()) {
      EXPECT_EQ(read_quql_http_proxy(map), c.text);
    } else {
      EXPECT_EQ(error_of([&] { read_quql_http_proxy(map); }), c.error);
    }
  }
}

TEST(OptionChecksTest, WebAssetsPath) {
  scratch_dir_t scratch;
  const std::string assets = scratch.path() + "/assets";
  std::filesystem::create_directories(assets);

  EXPECT_EQ(read_web_assets_path(opts({{"--web-static-directory", {}}})), "");
  // The directory exists, yet the result is empty: --no-http-admin wins over a valid assets path.
  EXPECT_EQ(read_web_assets_path(opts({{"--web-static-directory", {assets}}, {"--no-http-admin", {""}}})), "");
  // Doubled and trailing slashes are removed, so the result equals the plain path.
  EXPECT_EQ(read_web_assets_path(opts({{"--web-static-directory", {"/" + assets + "//"}}})), assets);
  // A relative directory is made absolute.
  const std::string cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is saved first and put back at the
  // end of the test.
  std::filesystem::current_path(scratch.path());
  EXPECT_EQ(read_web_assets_path(opts({{"--web-static-directory", {"assets/"}}})), assets);
  // The message shows the path with its slashes tidied but still relative, as the user typed it.
  EXPECT_EQ(error_of([&] {
              read_web_assets_path(opts({{"--web-static-directory", {"missing//dir/"}}}));
            }),
            "ERROR: web assets directory not found 'missing/dir'");
  // Must run before scratch is destroyed, since the process would otherwise be left in a deleted
  // directory. The checks above use EXPECT and not ASSERT, so a failed one does not skip this
  // step.
  std::filesystem::current_path(cwd);
}

TEST(OptionChecksTest, FlagsAndModes) {
  // A flag counts as given when its entry holds a value, even an empty one. An entry with an empty
  // list means it was not given, so the update check stays on.
  EXPECT_TRUE(read_update_check(opts({{"--no-update-check", {}}})));
  EXPECT_FALSE(read_update_check(opts({{"--no-update-check", {""}}})));
  EXPECT_EQ(read_direct_io_mode(opts({})), BUFFERED_IO_MODE);
}

TEST(OptionChecksTest, LogFileFromOptions) {
  scratch_dir_t scratch;
  struct case_t {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    std::string expected_file;
  };
  // Without a value the log goes to log_file inside the directory passed as second argument; a
  // given path is used as it stands and that directory is ignored.
  const case_t cases[] = {
      {{{"--log-file", {}}}, scratch.path() + "/log_file"},
      {{{"--log-file", {scratch.path() + "/chosen.log"}}}, scratch.path() + "/chosen.log"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.expected_file);
    // The log is installed in a child process, so each case starts without the log file of the
    // previous one. The parent reads the file only after the child has ended.
    const test_support::child_result_t r = test_support::run_in_child([&] {
      install_log_file_from_options(opts(c.entries), scratch.path());
      logNTC("hello from the log file test");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::ifstream file(c.expected_file);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Searches instead of comparing the whole file, so other text before the level and other lines
    // do not matter.
    EXPECT_NE(contents.find("notice: hello from the log file test\n"), std::string::npos) << contents;
  }

  const test_support::child_result_t missing = test_support::run_in_child([&] {
    const std::string message =
        error_of([&] { install_log_file_from_options(opts({}), scratch.path() + "/no/such/dir"); });
    // The message exists only in the child, so stderr carries it to the parent. The parent
    // compares all of stderr, so nothing else may be printed there.
    fprintf(stderr, "%s", message.c_str());
  });
  EXPECT_EQ(missing.err,
            "Failed to open log file '" + scratch.path() + "/no/such/dir/log_file': No such file or directory");
}

}  // namespace option_checks_test
}  // namespace
