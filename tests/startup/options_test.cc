// The option model: option declarations, command-line parsing, defaults, overlays, the count check and the accessors.
#include "startup/options.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/expect_stop.hpp"

namespace options {
namespace {
namespace options_test {

// A list shaped like a subcommand's: repeatable, once with and without defaults, required, a flag.
std::vector<option_spec_t> test_specs() {
  // The order is part of the fixture. The lookup test takes the addresses of elements 1 (--cores)
  // and 4 (--no-update-check), and the count check reports the first failing declaration, so
  // insert new options at the end.
  return {
      option_spec_t(option_names_t("--bind"), OPTIONAL_REPEATABLE),
      option_spec_t(option_names_t("--cores", "-c"), OPTIONAL_ONCE, "8"),
      option_spec_t(option_names_t("--join", "-j"), REQUIRED_REPEATABLE),
      option_spec_t(option_names_t("--port-offset", "-o"), OPTIONAL_ONCE, "0"),
      option_spec_t(option_names_t("--no-update-check"), OPTIONAL_FLAG),
      option_spec_t(option_names_t("--config-file"), OPTIONAL_ONCE),
      option_spec_t(option_names_t("--canonical-address"), OPTIONAL_REPEATABLE, "localhost"),
  };
}

// The map's entries as "key=source:v1,v2" for compact comparisons.
std::vector<std::string> describe(const option_map_t &map) {
  std::vector<std::string> out;
  // Entries come out in the map's own order, which is why the expected lists below are sorted by
  // key and do not follow test_specs().
  for (const auto &entry : map) {
    std::string text = entry.first + "=" + entry.second.source + ":";
    // Commas go between values only, so two empty values print as ",". A single empty value prints
    // the same as no value at all; a test that must tell them apart needs option_present or the
    // list itself.
    for (size_t i = 0; i < entry.second.values.size(); ++i) text += (i > 0 ? "," : "") + entry.second.values[i];
    out.push_back(text);
  }
  return out;
}

// Parses against test_specs() without a program name, so the first element is already an option.
// An empty vector gives argc 0, which is accepted and yields an empty map.
option_map_t parse(const std::vector<const char *> &args) {
  return read_command_line(static_cast<int>(args.size()), args.data(), test_specs());
}

// Covers how a kind turns into the two counts and the flag marker. Code that reads a spec relies
// on these fields, so a flag is an option with counts 0..1 that also refuses a value.
TEST(OptionSpecTest, KindsSetCountsAndDefaults) {
  struct case_t {
    occurrence_t kind;
    size_t min_count, max_count;
    bool no_parameter;
  };
  const case_t cases[] = {
      {REQUIRED_ONCE, 1, 1, false}, {REQUIRED_REPEATABLE, 1, unlimited_count, false},
      {OPTIONAL_ONCE, 0, 1, false}, {OPTIONAL_REPEATABLE, 0, unlimited_count, false},
      {OPTIONAL_FLAG, 0, 1, true},
  };
  for (const case_t &c : cases) {
    option_spec_t spec(option_names_t("--x", "-x"), c.kind);
    EXPECT_EQ(c.min_count, spec.min_count) << c.kind;
    EXPECT_EQ(c.max_count, spec.max_count) << c.kind;
    EXPECT_EQ(c.no_parameter, spec.no_parameter) << c.kind;
    EXPECT_TRUE(spec.default_values.empty());
    // The names keep the order of the constructor's arguments. The first one becomes the map key,
    // so the long name has to come first.
    EXPECT_EQ((std::vector<std::string>{"--x", "-x"}), spec.names);
  }
  // The third argument becomes a list with exactly one default value; the two-argument form above
  // leaves the list empty.
  option_spec_t with_default(option_names_t("--directory"), OPTIONAL_REPEATABLE, "quillmoor_data");
  EXPECT_EQ(std::vector<std::string>{"quillmoor_data"}, with_default.default_values);
  EXPECT_EQ(std::vector<std::string>{"--directory"}, with_default.names);
}

// Mistakes in a declaration stop the program instead of throwing an option error. A default is
// refused for flags and for both required kinds, and a kind outside the enum (17 here) or a
// negative argc stops as well.
TEST(OptionSpecTest, BrokenTablesCrash) {
  // Each case is wrapped in a function so that the failing call runs inside stops_with and not
  // while this table is being built.
  const std::vector<std::pair<std::function<void()>, const char *>> cases = {
      {[] { option_spec_t(option_names_t("--help"), OPTIONAL_FLAG, "x"); }, "cannot have a default value"},
      {[] { option_spec_t(option_names_t("--join"), REQUIRED_ONCE, "x"); }, "cannot have a default value"},
      {[] { option_spec_t(option_names_t("--join"), REQUIRED_REPEATABLE, "x"); }, "cannot have a default value"},
      {[] { option_spec_t(option_names_t("--x"), static_cast<occurrence_t>(17)); }, "Unreachable code"},
      {[] { read_command_line(-1, nullptr, {}); }, "Guarantee failed: [argc >= 0]"},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.first, c.second)) << c.second;
  }
}

TEST(OptionSpecTest, FindMatchesAnyNameExactlyFirstInListOrder) {
  std::vector<option_spec_t> specs = test_specs();
  // A second --cores, with another kind, goes to the end of the list. Both match the name, so the
  // lookups below show that the earlier declaration wins.
  specs.push_back(option_spec_t(option_names_t("--cores"), REQUIRED_ONCE));
  // Comparing addresses proves that the result points into the caller's list. It is therefore
  // valid only while that vector lives and does not reallocate.
  EXPECT_EQ(&specs[1], find_option_spec("--cores", specs));
  EXPECT_EQ(&specs[1], find_option_spec("-c", specs));
  EXPECT_EQ(&specs[4], find_option_spec("--no-update-check", specs));
  // Near misses: a shortened name, missing dashes, a value joined with "=", other case and an
  // empty string. None may match, as there is no prefix or case-insensitive lookup.
  for (const char *name : {"--core", "cores", "-cores", "--cores=2", "--CORES", "", "c", "--c"}) {
    EXPECT_EQ(nullptr, find_option_spec(name, specs)) << name;
  }
}

// Whichever name was typed, values are collected under the first name in the order given: "-j h1:1
// --join h2 -j h3" becomes one --join entry with three values.
TEST(CommandLineTest, ParsesIntoCanonicalKeys) {
  struct case_t {
    std::vector<const char *> args;
    std::vector<std::string> entries;
  };
  // A flag stores one empty string per use, so giving it twice shows as ",". Parsing does not
  // enforce counts either: --cores given twice keeps "1,2", and check_option_counts refuses it
  // later.
  const case_t cases[] = {
      {{}, {}},
      {{"--bind", "a", "--bind", "b"}, {"--bind=the command line:a,b"}},
      {{"-c", "2"}, {"--cores=the command line:2"}},
      {{"-j", "h1:1", "--join", "h2", "-j", "h3"}, {"--join=the command line:h1:1,h2,h3"}},
      {{"--no-update-check", "--no-update-check"}, {"--no-update-check=the command line:,"}},
      // Values may contain anything except a leading dash, including '=' and blanks.
      {{"--bind", "a=b c", "--cores", "x-1"}, {"--bind=the command line:a=b c", "--cores=the command line:x-1"}},
      {{"--cores", "1", "--cores", "2"}, {"--cores=the command line:1,2"}},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.entries, describe(parse(c.args))) << testing::PrintToString(c.args);
  }
}

// Parsing stops at the first bad argument, so {"word", "--cores"} reports the word and never the
// missing parameter after it.
TEST(CommandLineTest, RefusesBadArgumentsAtTheFirstOne) {
  enum kind_t { unrecognized, positional, missing };
  struct case_t {
    std::vector<const char *> args;
    kind_t kind;
    std::string message;
  };
  // A parameter counts as missing when the arguments end, when the next one is empty or when it
  // starts with a dash. That makes "--port-offset -1" an error, so negative numbers cannot be
  // passed this way. Short options cannot be bundled: "-cj" is looked up as one name.
  const case_t cases[] = {
      {{"--bind"}, missing, "Option '--bind' is missing its parameter."},
      {{"-j", "-o", "1"}, missing, "Option '-j' is missing its parameter."},
      {{"--port-offset", "-1"}, missing, "Option '--port-offset' is missing its parameter."},
      {{"--cores", ""}, missing, "Option '--cores' is missing its parameter."},
      {{"--bind", "a", "--cores"}, missing, "Option '--cores' is missing its parameter."},
      {{"--cores=2"}, unrecognized, "Unrecognized option '--cores=2'."},
      {{"-"}, unrecognized, "Unrecognized option '-'."},
      {{"-cj", "x"}, unrecognized, "Unrecognized option '-cj'."},
      {{"--core", "2"}, unrecognized, "Unrecognized option '--core'."},
      {{"serve"},
       positional,
       "Unexpected positional parameter 'serve' (did you forget the option name, or forget to quote a parameter "
       "list?)."},
      {{"--no-update-check", "yes"},
       positional,
       "Unexpected positional parameter 'yes' (did you forget the option name, or forget to quote a parameter "
       "list?)."},
      {{""},
       positional,
       "Unexpected positional parameter '' (did you forget the option name, or forget to quote a parameter "
       "list?)."},
      {{"word", "--cores"},
       positional,
       "Unexpected positional parameter 'word' (did you forget the option name, or forget to quote a parameter "
       "list?)."},
  };
  for (const case_t &c : cases) {
    const std::string label = testing::PrintToString(c.args);
    try {
      parse(c.args);
      // Reached only if parse() returned. ADD_FAILURE records the failure without throwing, so the
      // loop goes on to the next case.
      ADD_FAILURE() << "no error for " << label;
    } catch (const option_error_t &e) {
      EXPECT_EQ(c.message, e.what()) << label;
      EXPECT_EQ("the command line", e.source()) << label;
      // The catch takes the common base, so the concrete type is tested by dynamic_cast, which
      // gives null for any other type. Message and type are checked separately because callers may
      // depend on either.
      const bool kind_matches = (c.kind == unrecognized && dynamic_cast<const unrecognized_option_error_t *>(&e)) ||
                                (c.kind == positional && dynamic_cast<const positional_parameter_error_t *>(&e)) ||
                                (c.kind == missing && dynamic_cast<const missing_parameter_error_t *>(&e));
      EXPECT_TRUE(kind_matches) << label;
    }
  }
}

TEST(CommandLineTest, MissingParameterNamesTheOptionAsTyped) {
  const std::vector<const char *> args = {"-j", "-o", "1"};
  try {
    parse(args);
    ADD_FAILURE();
  } catch (const named_error_t &e) {
    // The error keeps "-j" as typed, although the value would have been stored under "--join".
    // Count errors, by contrast, name the option by its key.
    EXPECT_EQ("-j", e.option_name());
  }
}

TEST(OptionMapTest, DefaultsCoverOptionalOptionsOnly) {
  // --join is required and so has no entry. --config-file is optional without a default and still
  // gets one, with an empty list, so its source can be reported.
  EXPECT_EQ((std::vector<std::string>{"--bind=the default value:", "--canonical-address=the default value:localhost",
                                      "--config-file=the default value:", "--cores=the default value:8",
                                      "--no-update-check=the default value:", "--port-offset=the default value:0"}),
            describe(default_option_map(test_specs())));
  // A second declaration under the same key leaves the first one's entry alone.
  std::vector<option_spec_t> specs = {option_spec_t(option_names_t("--x"), OPTIONAL_ONCE, "first"),
                                      option_spec_t(option_names_t("--x"), OPTIONAL_ONCE, "second")};
  EXPECT_EQ(std::vector<std::string>{"--x=the default value:first"}, describe(default_option_map(specs)));
}

// Overlaying works per key, not per value: --bind ends as "c" alone, with "a,b" and their source
// gone. Keys found in only one map are carried over unchanged.
TEST(OptionMapTest, OverlayReplacesWholeListsAndSources) {
  option_map_t low = {{"--bind", {"the configuration file f", {"a", "b"}}},
                      {"--cores", {"the configuration file f", {"4"}}},
                      {"--join", {"the default value", {}}}};
  // The first argument of overlay_option_maps has priority. --bind is in both maps and
  // --port-offset only in this one, which covers replacing and adding.
  option_map_t high = {{"--bind", {"the command line", {"c"}}}, {"--port-offset", {"the command line", {"3"}}}};
  EXPECT_EQ((std::vector<std::string>{"--bind=the command line:c", "--cores=the configuration file f:4",
                                      "--join=the default value:", "--port-offset=the command line:3"}),
            describe(overlay_option_maps(high, low)));
  // An empty list in the high map still replaces the low one.
  option_map_t empty_high = {{"--cores", {"the default value", {}}}};
  EXPECT_EQ((std::vector<std::string>{"--bind=the configuration file f:a,b",
                                      "--cores=the default value:", "--join=the default value:"}),
            describe(overlay_option_maps(empty_high, low)));
}

// Runs the three layers together. --cores has 2, 4 and 8 to choose from and takes 2 from the
// command line; --port-offset has 1 and 0 and takes 1 from the file.
TEST(OptionMapTest, CommandLineOverFileOverDefaults) {
  const std::vector<const char *> args = {"--cores", "2", "--bind", "x"};
  option_map_t file = {{"--cores", {"the configuration file q.conf", {"4"}}},
                       {"--port-offset", {"the configuration file q.conf", {"1"}}},
                       {"--canonical-address", {"the configuration file q.conf", {"h1", "h2"}}}};
  // The inner call puts the command line over the file, and the outer one puts that result over
  // the defaults. Swapping the arguments of either call would let the weaker layer win.
  option_map_t map = overlay_option_maps(overlay_option_maps(parse(args), file), default_option_map(test_specs()));
  std::string source;
  EXPECT_EQ("2", single_value(map, "--cores", &source));
  EXPECT_EQ("the command line", source);
  EXPECT_EQ("1", single_value(map, "--port-offset", &source));
  EXPECT_EQ("the configuration file q.conf", source);
  // The file's two values replace the default "localhost" instead of being added to it.
  EXPECT_EQ((std::vector<std::string>{"h1", "h2"}), option_values(map, "--canonical-address"));
  EXPECT_EQ(std::vector<std::string>{"x"}, option_values(map, "--bind", &source));
  EXPECT_EQ("the command line", source);
  // The option has an entry but no value, so the result is empty while the source is still set,
  // here to the defaults.
  EXPECT_FALSE(optional_value(map, "--config-file", &source));
  EXPECT_EQ("the default value", source);
}

// Checks map entries against the declarations. Keys without a declaration are ignored, as the
// --unknown entry with its two values shows, so unknown names have to be caught before this step.
TEST(OptionMapTest, CountCheck) {
  enum kind_t { ok, count, value };
  struct case_t {
    option_map_t map;
    kind_t kind;
    std::string source, name, message;
  };
  // The required --join is put into most cases so that the option under test is the only one that
  // can fail.
  const sourced_values_t join = {"the command line", {"h"}};
  // With no entry for a required option there is no stored source, and the error says "command
  // line"; with an empty entry it uses that entry's source. A flag must hold exactly an empty
  // string: "yes" passes the count but fails as a value error. In the last case --join is missing
  // too, yet --cores comes earlier in the list and is reported.
  const case_t cases[] = {
      {{{"--join", join}}, ok, "", "", ""},
      {{{"--join", join}, {"--bind", {"the command line", {"a", "b", "c"}}}, {"--unknown", {"x", {"1", "2"}}}},
       ok,
       "",
       "",
       ""},
      {{{"--join", join}, {"--no-update-check", {"the command line", {""}}}}, ok, "", "", ""},
      {{}, count, "command line", "--join", "Option '--join' must be specified."},
      {{{"--join", {"the default value", {}}}},
       count,
       "the default value",
       "--join",
       "Option '--join' must be specified."},
      {{{"--join", join}, {"--cores", {"the configuration file f", {"1", "2"}}}},
       count,
       "the configuration file f",
       "--cores",
       "Option '--cores' specified too many times."},
      {{{"--join", join}, {"--no-update-check", {"the command line", {"", ""}}}},
       count,
       "the command line",
       "--no-update-check",
       "Option '--no-update-check' specified too many times."},
      {{{"--join", join}, {"--no-update-check", {"the configuration file f", {"yes"}}}},
       value,
       "the configuration file f",
       "--no-update-check",
       "Option '--no-update-check' should not have a value."},
      // The first failing declaration in list order wins.
      {{{"--cores", {"the command line", {"1", "2"}}}},
       count,
       "the command line",
       "--cores",
       "Option '--cores' specified too many times."},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const case_t &c = cases[i];
    try {
      check_option_counts(test_specs(), c.map);
      // Runs only when nothing was thrown, so any case that expects an error fails here.
      EXPECT_EQ(ok, c.kind) << "case " << i;
    } catch (const named_error_t &e) {
      // These two lines compare in both directions: the expected type must match and the other
      // must not. A case marked ok that throws fails on the source, name and message comparisons
      // below.
      EXPECT_EQ(c.kind == count, dynamic_cast<const option_count_error_t *>(&e) != nullptr) << "case " << i;
      EXPECT_EQ(c.kind == value, dynamic_cast<const value_error_t *>(&e) != nullptr) << "case " << i;
      EXPECT_EQ(c.source, e.source()) << "case " << i;
      EXPECT_EQ(c.name, e.option_name()) << "case " << i;
      EXPECT_EQ(c.message, e.what()) << "case " << i;
    }
  }
}

// Reads one map through all the accessors, separating three states: no entry, an entry with an
// empty list and an entry with values.
TEST(OptionMapTest, Accessors) {
  const option_map_t map = {{"--empty", {"the default value", {}}},
                            {"--one", {"the configuration file f", {"v"}}},
                            {"--two", {"the command line", {"a", "b"}}},
                            {"--flag", {"the command line", {""}}}};
  // The starting text differs from every source in the map, so an accessor that left it untouched
  // would be noticed. An absent option writes "nowhere".
  std::string source = "unset";
  EXPECT_EQ(std::nullopt, optional_value(map, "--absent", &source));
  EXPECT_EQ("nowhere", source);
  EXPECT_EQ(std::nullopt, optional_value(map, "--empty", &source));
  EXPECT_EQ("the default value", source);
  EXPECT_EQ("v", optional_value(map, "--one", &source));
  EXPECT_EQ("the configuration file f", source);
  EXPECT_EQ("v", single_value(map, "--one"));
  // Equal addresses show that option_values returns a reference into the map and not a copy, so
  // the map must outlive any use of the result.
  EXPECT_EQ(&map.at("--two").values, &option_values(map, "--two", &source));
  EXPECT_EQ("the command line", source);

  // Presence means at least one value, even an empty one. A flag given once counts as present,
  // while an entry with an empty list does not.
  EXPECT_TRUE(option_present(map, "--flag"));
  EXPECT_TRUE(option_present(map, "--two"));
  EXPECT_FALSE(option_present(map, "--empty"));
  EXPECT_FALSE(option_present(map, "--absent"));

  const std::string twice = "Option '--two' appears multiple times (when it should only appear once.)";
  // Asking for a single value of a repeated option, or for an option that has none, is a
  // std::logic_error. option_values is the stricter one about a missing entry: it throws for
  // "--absent", where optional_value returns nothing.
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[&] { option_values(map, "--absent"); }, "option '--absent' not found"},
      {[&] { optional_value(map, "--two"); }, twice},
      {[&] { single_value(map, "--two"); }, twice},
      {[&] { single_value(map, "--empty"); }, "Missing option '--empty'.  (It does not have a default value.)"},
      {[&] { single_value(map, "--absent"); }, "Missing option '--absent'.  (It does not have a default value.)"},
  };
  for (const auto &f : failures) {
    try {
      // The result is dropped; only the exception and its exact text matter.
      f.first();
      ADD_FAILURE() << "no error: " << f.second;
    } catch (const std::logic_error &e) {
      EXPECT_EQ(f.second, e.what());
    }
  }
}

TEST(OptionMapTest, SingleIntValue) {
  struct case_t {
    const char *text;
    bool valid;
    int32_t value;
  };
  // The text must be a decimal integer as a whole, within int32_t. Both limits pass and one step
  // beyond either fails. 3000000000 would fit a 64-bit integer and 99999999999999999999 would not,
  // so overflow is tried at both widths.
  const case_t cases[] = {
      {"-5", true, -5},
      {"0", true, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"12abc", false, 0},
      {"", false, 0},
      {"3000000000", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"5 ", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const case_t &c : cases) {
    const option_map_t map = {{"--cores", {"the command line", {c.text}}}};
    if (c.valid) {
      EXPECT_EQ(c.value, single_int_value(map, "--cores")) << c.text;
      // The valid cases end here, so the block below expects an exception for every text that
      // reaches it.
      continue;
    }
    try {
      single_int_value(map, "--cores");
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::runtime_error &e) {
      // The message quotes the rejected text, so an empty value shows as ''.
      EXPECT_EQ(std::string("Option '--cores' (with value '") + c.text + "') not a valid integer", e.what());
    }
  }
  // A missing option is a std::logic_error, unlike unparsable text, which is caught above as a
  // std::runtime_error. Callers can tell a lookup mistake from bad user input.
  EXPECT_THROW(single_int_value({}, "--cores"), std::logic_error);
}

}  // namespace options_test
}  // namespace
}  // namespace options
