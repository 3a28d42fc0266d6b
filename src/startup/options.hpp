#pragma once
// The option model: option declarations, the option map that the command line, the configuration file and the
// defaults produce, the command-line parser, the overlay of maps, the count check and the accessors that read
// values. Everything here is a plain function over values and reports failures by throwing (option_errors.hpp).

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "startup/option_errors.hpp"

namespace options {

// The C locale's whitespace.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The largest count: "any number of times".
constexpr size_t unlimited_count = SIZE_MAX;

enum occurrence_t { REQUIRED_ONCE, REQUIRED_REPEATABLE, OPTIONAL_ONCE, OPTIONAL_REPEATABLE, OPTIONAL_FLAG };

// The names of one option: the long name with two dashes ("--cores"), optionally followed by the one-letter name
// with one dash ("-c").
class option_names_t {
 public:
  explicit option_names_t(const std::string &name);
  option_names_t(const std::string &long_name, const std::string &short_name);

  std::vector<std::string> names;
};

struct option_spec_t {
  // No default value. Every kind is allowed.
  option_spec_t(const option_names_t &option_names, occurrence_t occurrence);
  // One default value: only OPTIONAL_ONCE and OPTIONAL_REPEATABLE.
  option_spec_t(const option_names_t &option_names, occurrence_t occurrence, const std::string &default_value);

  // Never empty; names[0] is the canonical name and the option's key in every map.
  std::vector<std::string> names;
  size_t min_count;
  size_t max_count;
  bool no_parameter;
  // Empty or exactly one value.
  std::vector<std::string> default_values;
};

// The values of one option and where they came from: "the command line", "the configuration file <path>" or
// "the default value". A flag adds one empty string per appearance.
struct sourced_values_t {
  std::string source;
  std::vector<std::string> values;
};

// Keyed by canonical name. An option is present when its key is there and its list is not empty.
typedef std::map<std::string, sourced_values_t> option_map_t;

// The first declaration that has exactly this name, or null.
const option_spec_t *find_option_spec(const std::string &name, const std::vector<option_spec_t> &specs);

// Parses the arguments after the program name and the subcommand. Throws unrecognized_option_error_t,
// positional_parameter_error_t or missing_parameter_error_t with the source "the command line".
option_map_t read_command_line(int argc, const char *const *argv, const std::vector<option_spec_t> &specs);

// An entry with the source "the default value" for every optional option (an empty list when it has no default).
option_map_t default_option_map(const std::vector<option_spec_t> &specs);

// The low map with every entry of the high map replacing (source and whole list) or adding to it.
option_map_t overlay_option_maps(const option_map_t &high, const option_map_t &low);

// Throws option_count_error_t or value_error_t for the first declaration whose entry has a bad count, or a
// flag entry that carries a value.
void check_option_counts(const std::vector<option_spec_t> &specs, const option_map_t &map);

// Key present with a non-empty list.
bool option_present(const option_map_t &map, const std::string &name);

// The values of the name; throws std::logic_error when the key is absent.
const std::vector<std::string> &option_values(const option_map_t &map, const std::string &name,
                                              std::string *source_out = nullptr);

// No value for an absent key (source "nowhere") or an empty list; throws std::logic_error for two or more values.
std::optional<std::string> optional_value(const option_map_t &map, const std::string &name,
                                          std::string *source_out = nullptr);

// The one value; throws std::logic_error when there is none.
std::string single_value(const option_map_t &map, const std::string &name, std::string *source_out = nullptr);

// The one value as a decimal 32-bit integer; throws std::runtime_error for any other text.
int32_t single_int_value(const option_map_t &map, const std::string &name);

}  // namespace options
