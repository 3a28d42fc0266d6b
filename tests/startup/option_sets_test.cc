// The option groups and the subcommands' option sets: every option's names, kind and default, the order of groups,
// and which options each subcommand accepts.

#include "startup/option_sets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/thread_pool.hpp"

namespace {
namespace option_sets_test {

using options::help_group_t;
using options::option_spec_t;

// "--cores,-c 0..1 =8": names, the count range ("*" for unlimited), "flag" for options without a value and the
// default after "=".
std::string describe(const option_spec_t &spec) {
  std::string text;
  // The comma goes in only once text holds a name, so "--cores" and "-c" become "--cores,-c" with
  // no leading comma.
  for (const std::string &name : spec.names) text += (text.empty() ? "" : ",") + name;
  text += " " + std::to_string(spec.min_count) + "..";
  text += spec.max_count == options::unlimited_count ? "*" : std::to_string(spec.max_count);
  if (spec.no_parameter)
    text += " flag";
  // Each default gets its own " =". An option without defaults ends after its counts or "flag", so
  // "--cache-size 0..1" states that there is no default.
  for (const std::string &value : spec.default_values) text += " =" + value;
  return text;
}

// One expected group. The id is separate from the title because two cases share the title "Network
// options" and differ only in whether --join is required; set_case_t picks groups by id.
struct group_case_t {
  std::string id;
  // std::function holds both plain builders and the lambdas that fix the first argument of
  // build_network_options.
  std::function<help_group_t(std::vector<option_spec_t> *)> build;
  std::string title;
  // Kept apart from syntaxes because the two lists need not match: --client-port is a declared
  // option with no help entry, so it appears here only.
  std::vector<std::string> options;
  std::vector<std::string> syntaxes;
};

// The expected groups, used both to check each builder alone and to assemble the expected result
// of a whole subcommand. A changed default or a new option therefore needs an edit here only, not
// once per subcommand.
std::vector<group_case_t> group_cases() {
  // The default of --cores depends on the machine, so the expected text is computed at run time
  // from the same call instead of being a fixed number.
  const std::string cores = std::to_string(get_cpu_count());
  return {
      {"authentication",
       build_authentication_options,
       "Authentication options",
       {"--initial-password 0..1", "--cluster-secret-file 0..1"},
       {"--initial-password {auto | password}", "--cluster-secret-file path"}},
      {"configuration file",
       build_config_file_options,
       "Configuration file options",
       {"--config-file 0..1"},
       {"--config-file"}},
      {"cpu", build_cpu_options, "CPU options", {"--cores,-c 0..1 =" + cores}, {"-c [ --cores ] n"}},
      {"file path",
       build_file_path_options,
       "File path options",
       {"--directory,-d 0..1 =quillmoor_data", "--io-threads 0..1 =64", "--cache-size 0..1"},
       {"-d [ --directory ] path", "--io-threads n", "--cache-size mb"}},
      {"help",
       build_help_options,
       "Help options",
       {"--help,-h 0..1 flag", "--version,-v 0..1 flag"},
       {"-h [ --help ]", "-v [ --version ]"}},
      {"log",
       build_log_options,
       "Log options",
       {"--log-file 0..1", "--no-update-check 0..1 flag"},
       {"--log-file file", "--no-update-check"}},
      {"network",
       [](std::vector<option_spec_t> *out) { return build_network_options(false, out); },
       "Network options",
       {"--bind 0..*", "--bind-cluster 0..*", "--bind-driver 0..*", "--bind-http 0..*", "--no-default-bind 0..1 flag",
        "--cluster-port 0..1 =29015", "--client-port 0..1 =0", "--driver-port 0..1 =28015", "--port-offset,-o 0..1 =0",
        "--join,-j 0..*", "--quql-http-proxy 0..1", "--quql-http-allow-local 0..1 flag", "--canonical-address 0..*",
        "--join-delay 0..1", "--cluster-reconnect-timeout 0..1 =86400", "--max-client-connections 0..1"},
       {"--bind {all | addr}", "--bind-cluster {all | addr}", "--bind-driver {all | addr}", "--bind-http {all | addr}",
        "--no-default-bind", "--cluster-port port", "--driver-port port", "-o [ --port-offset ] offset",
        "-j [ --join ] host[:port]", "--quql-http-proxy [protocol://]host[:port]", "--quql-http-allow-local",
        "--canonical-address addr", "--join-delay seconds", "--cluster-reconnect-timeout seconds",
        "--max-client-connections n"}},
      {"network, join required",
       [](std::vector<option_spec_t> *out) { return build_network_options(true, out); },
       "Network options",
       {"--bind 0..*", "--bind-cluster 0..*", "--bind-driver 0..*", "--bind-http 0..*", "--no-default-bind 0..1 flag",
        "--cluster-port 0..1 =29015", "--client-port 0..1 =0", "--driver-port 0..1 =28015", "--port-offset,-o 0..1 =0",
        "--join,-j 1..*", "--quql-http-proxy 0..1", "--quql-http-allow-local 0..1 flag", "--canonical-address 0..*",
        "--join-delay 0..1", "--cluster-reconnect-timeout 0..1 =86400", "--max-client-connections 0..1"},
       {"--bind {all | addr}", "--bind-cluster {all | addr}", "--bind-driver {all | addr}", "--bind-http {all | addr}",
        "--no-default-bind", "--cluster-port port", "--driver-port port", "-o [ --port-offset ] offset",
        "-j [ --join ] host[:port]", "--quql-http-proxy [protocol://]host[:port]", "--quql-http-allow-local",
        "--canonical-address addr", "--join-delay seconds", "--cluster-reconnect-timeout seconds",
        "--max-client-connections n"}},
      {"server",
       build_server_options,
       "Server options",
       {"--server-name,-n 0..1", "--server-tag,-t 0..*"},
       {"-n [ --server-name ] arg", "-t [ --server-tag ] arg"}},
      {"service",
       build_service_options,
       "Service options",
       {"--pid-file 0..1", "--daemon 0..1 flag"},
       {"--pid-file path", "--daemon"}},
      {"set user/group", build_set_user_group_options, "Set User/Group options", {}, {}},
      {"web",
       build_web_options,
       "Web options",
       {"--web-static-directory 0..1", "--http-port 0..1 =8080", "--no-http-admin 0..1 flag"},
       {"--web-static-directory directory", "--http-port port", "--no-http-admin"}},
  };
}

// Runs each builder on a list that already holds one option, then compares the options and the
// help separately. The set user/group case still checks something: it adds no options and no
// entries, yet must return its title.
TEST(OptionGroups, OptionsAndHelpEntriesOfEachGroup) {
  for (const group_case_t &c : group_cases()) {
    SCOPED_TRACE(c.title);
    // The builders append: what is in the list already stays first.
    std::vector<option_spec_t> specs{option_spec_t(options::option_names_t("--earlier"), options::OPTIONAL_FLAG)};
    // The builder has two results: options appended through the pointer, and the help group as its
    // return value.
    help_group_t help = c.build(&specs);
    EXPECT_EQ(c.title, help.title);
    std::vector<std::string> described;
    for (const option_spec_t &spec : specs) described.push_back(describe(spec));
    // The expected list starts with the earlier flag, so a builder that cleared the list or
    // inserted at the front would fail here.
    std::vector<std::string> expected{"--earlier 0..1 flag"};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(expected, described);
    std::vector<std::string> syntaxes;
    for (const options::help_entry_t &entry : help.entries) {
      syntaxes.push_back(entry.syntax);
      // Descriptions only have to be non-empty, so their wording can change without touching this
      // test; the syntaxes are compared exactly.
      EXPECT_FALSE(entry.description.empty()) << entry.syntax;
    }
    EXPECT_EQ(c.syntaxes, syntaxes);
  }
}

// One subcommand with the groups it should bring and names to try on the parser. The refused and
// accepted lists are samples; the full option list is checked through groups.
struct set_case_t {
  const char *subcommand;
  // A plain function pointer is enough, since the four builders share one signature and need no
  // bound argument.
  void (*build)(std::vector<help_group_t> *, std::vector<option_spec_t> *);
  std::vector<std::string> groups;    // ids of group_cases(), in order
  std::vector<std::string> refused;   // options of other subcommands that this one does not know
  std::vector<std::string> accepted;  // a sample of the names it knows, long and short
};

// The table is a function-local static, built on the first call and shared by the tests below.
// They get a const reference, so no test can alter the cases another one sees.
const std::vector<set_case_t> &set_cases() {
  static const std::vector<set_case_t> cases = {
      {"create",
       build_create_options,
       {"file path", "server", "authentication", "set user/group", "help", "log", "configuration file"},
       {"--join", "-j", "--cores", "--bind", "--pid-file", "--http-port"},
       {"-d", "--cache-size", "-n", "-t", "--initial-password", "-h", "-v", "--log-file", "--config-file"}},
      {"serve",
       build_serve_options,
       {"file path", "network", "authentication", "web", "cpu", "service", "set user/group", "help", "log",
        "configuration file"},
       {"--server-name", "-n", "--server-tag", "-t", "--direct-io"},
       {"--directory", "--join", "-o", "--client-port", "--no-http-admin", "-c", "--daemon", "--no-update-check",
        "--max-client-connections"}},
      {"proxy",
       build_proxy_options,
       {"network, join required", "authentication", "web", "service", "set user/group", "help", "log",
        "configuration file"},
       {"--directory", "-d", "--cache-size", "--io-threads", "--cores", "--server-name"},
       {"-j", "--bind-http", "--initial-password", "--web-static-directory", "--pid-file", "--help", "--config-file",
        "--max-client-connections"}},
      {"default run",
       build_default_run_options,
       {"file path", "server", "network", "authentication", "web", "cpu", "service", "set user/group", "help", "log",
        "configuration file"},
       {"--direct-io", "--user", "--group"},
       {"-d", "-n", "-t", "-j", "-o", "-c", "--cluster-reconnect-timeout", "--http-port", "--pid-file", "-h",
        "--log-file", "--config-file"}},
  };
  return cases;
}

// Derives the expected titles and options by joining the group cases in the order of c.groups,
// then compares them with what the builder produced. Equality is exact, so an extra, missing or
// moved group fails.
TEST(SubcommandOptionSets, GroupsInOrderAndTheOptionsTheyBring) {
  const std::vector<group_case_t> groups = group_cases();
  for (const set_case_t &c : set_cases()) {
    SCOPED_TRACE(c.subcommand);
    std::vector<help_group_t> help;
    std::vector<option_spec_t> specs;
    // Both lists start empty, so all that is compared below comes from this one call.
    c.build(&help, &specs);

    // The help groups and the options both follow the groups' order.
    std::vector<std::string> expected_titles, expected_options;
    for (const std::string &id : c.groups) {
      for (const group_case_t &group : groups) {
        // The id is looked up by a linear search. An id that matches no group adds nothing to
        // either list, so a misspelt one shows up as a missing title in the comparison below.
        if (group.id != id)
          continue;
        expected_titles.push_back(group.title);
        expected_options.insert(expected_options.end(), group.options.begin(), group.options.end());
      }
    }
    std::vector<std::string> titles;
    for (const help_group_t &group : help) titles.push_back(group.title);
    EXPECT_EQ(expected_titles, titles);
    std::vector<std::string> described;
    for (const option_spec_t &spec : specs) described.push_back(describe(spec));
    EXPECT_EQ(expected_options, described);
  }
}

// Tries single options through the real parser. Every pass rebuilds the subcommand's option list,
// so the result depends on that subcommand alone.
TEST(SubcommandOptionSets, EachSubcommandParsesOnlyItsOwnOptions) {
  for (const set_case_t &c : set_cases()) {
    std::vector<help_group_t> help;
    std::vector<option_spec_t> specs;
    c.build(&help, &specs);
    for (const std::string &name : c.refused) {
      SCOPED_TRACE(std::string(c.subcommand) + " " + name);
      // There is no program name in front: the parser reads from element 0. The pointer stays
      // valid because name refers to a string in the static table.
      const char *argv[] = {name.c_str(), "value"};
      // The unknown name is the first argument, so the error comes from it and not from "value"
      // after it.
      EXPECT_THROW(options::read_command_line(2, argv, specs), options::unrecognized_option_error_t);
    }
    for (const std::string &name : c.accepted) {
      SCOPED_TRACE(std::string(c.subcommand) + " " + name);
      const option_spec_t *spec = options::find_option_spec(name, specs);
      // ASSERT_NE leaves the test on a null result, which keeps the lines below from dereferencing
      // it. The remaining names and subcommands are then not tried.
      ASSERT_NE(nullptr, spec);
      const char *argv[] = {name.c_str(), "value"};
      // A flag takes no value, so argc is 1 and "value" is left out; passed along, it would be
      // refused as a positional parameter. Other options get both elements.
      options::option_map_t map = options::read_command_line(spec->no_parameter ? 1 : 2, argv, specs);
      // The map is keyed by the first name of the spec, so "-d" has to be looked up as
      // "--directory".
      EXPECT_TRUE(options::option_present(map, spec->names[0]));
    }
  }
}

// Checks the counts with nothing but defaults in the map. Only proxy requires --join, so the other
// three subcommands must pass without any argument.
TEST(SubcommandOptionSets, ProxyNeedsJoinAndTheOthersDoNot) {
  for (const set_case_t &c : set_cases()) {
    SCOPED_TRACE(c.subcommand);
    std::vector<help_group_t> help;
    std::vector<option_spec_t> specs;
    c.build(&help, &specs);
    // Required options get no entry among the defaults, so for proxy --join is absent here and the
    // check has something to refuse.
    options::option_map_t map = options::default_option_map(specs);
    if (std::string(c.subcommand) == "proxy") {
      EXPECT_THROW(options::check_option_counts(specs, map), options::option_count_error_t);
      const char *argv[] = {"-j", "host:29016"};
      // The command line goes first because the first map wins. The defaults stay for everything
      // else, and the added --join lets proxy pass the same final check as the others.
      map = options::overlay_option_maps(options::read_command_line(2, argv, specs), map);
    }
    EXPECT_NO_THROW(options::check_option_counts(specs, map));
  }
}

}  // namespace option_sets_test
}  // namespace
