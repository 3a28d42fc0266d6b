// Option declarations, the command-line parser, default maps, overlays, the count check and the accessors.
#include "startup/options.hpp"

#include <stdexcept>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/utils.hpp"

namespace options {

namespace {

const char command_line_source[] = "the command line";

// Turns the kind into the range that check_option_counts tests, both ends included. A flag differs
// from OPTIONAL_ONCE in `no_parameter` alone, so a repeated flag is over the limit too.
void set_counts(occurrence_t occurrence, size_t *min_count, size_t *max_count, bool *no_parameter) {
  switch (occurrence) {
    case REQUIRED_ONCE:
      *min_count = 1;
      *max_count = 1;
      *no_parameter = false;
      return;
    case REQUIRED_REPEATABLE:
      *min_count = 1;
      *max_count = unlimited_count;
      *no_parameter = false;
      return;
    case OPTIONAL_ONCE:
      *min_count = 0;
      *max_count = 1;
      *no_parameter = false;
      return;
    case OPTIONAL_REPEATABLE:
      *min_count = 0;
      *max_count = unlimited_count;
      *no_parameter = false;
      return;
    case OPTIONAL_FLAG:
      *min_count = 0;
      *max_count = 1;
      *no_parameter = true;
      return;
  }
  // Reached by a value cast from outside the listed kinds, for which the three outputs would
  // otherwise stay unset.
  unreachable("bad occurrence kind %d", static_cast<int>(occurrence));
}

// The entry under the declaration's canonical name, created with the source when new.
std::vector<std::string> *entry_values(option_map_t *map, const option_spec_t &spec, const char *source) {
  // Keying on the first name merges the spellings: `-c` and `--cores` add to the same list.
  auto it = map->find(spec.names[0]);
  if (it == map->end())
    it = map->emplace(spec.names[0], sourced_values_t{source, {}}).first;
  return &it->second.values;
}

}  // namespace

option_names_t::option_names_t(const std::string &name) : names{name} {}

option_names_t::option_names_t(const std::string &long_name, const std::string &short_name)
    : names{long_name, short_name} {}

option_spec_t::option_spec_t(const option_names_t &option_names, occurrence_t occurrence) : names(option_names.names) {
  set_counts(occurrence, &min_count, &max_count, &no_parameter);
}

option_spec_t::option_spec_t(const option_names_t &option_names, occurrence_t occurrence,
                             const std::string &default_value)
    : names(option_names.names), default_values{default_value} {
  // A default is refused for required options, which default_option_map leaves out, and for flags,
  // which carry no value.
  if (occurrence != OPTIONAL_ONCE && occurrence != OPTIONAL_REPEATABLE) {
    unreachable("option '%s' cannot have a default value", names[0].c_str());
  }
  set_counts(occurrence, &min_count, &max_count, &no_parameter);
}

// Names are compared whole, so `--cores=4` matches nothing and read_command_line reports it as
// unrecognised.
const option_spec_t *find_option_spec(const std::string &name, const std::vector<option_spec_t> &specs) {
  for (const option_spec_t &spec : specs) {
    for (const std::string &spec_name : spec.names) {
      if (spec_name == name)
        return &spec;
    }
  }
  return nullptr;
}

// `argv` must begin at the first option: the loop starts at 0, and a program or subcommand name
// would be refused as a positional parameter. Repetitions are collected without complaint and left
// to check_option_counts.
option_map_t read_command_line(int argc, const char *const *argv, const std::vector<option_spec_t> &specs) {
  guarantee(argc >= 0);
  option_map_t map;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    const option_spec_t *spec = find_option_spec(argument, specs);
    if (spec == nullptr) {
      if (!argument.empty() && argument[0] == '-')
        throw unrecognized_option_error_t(command_line_source, argument);
      throw positional_parameter_error_t(command_line_source, argument);
    }
    if (spec->no_parameter) {
      // The empty string makes the flag count as one value, which option_present needs, and passes
      // the test that a flag has no text.
      entry_values(&map, *spec, command_line_source)->push_back("");
      continue;
    }
    // The bound is tested first so that no argument past the end is read. `--cores --daemon` fails
    // at `--cores` instead of taking `--daemon` as its value, and an empty argument counts as
    // missing too.
    if (i + 1 >= argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
      throw missing_parameter_error_t(command_line_source, argument);
    }
    ++i;
    entry_values(&map, *spec, command_line_source)->push_back(argv[i]);
  }
  return map;
}

option_map_t default_option_map(const std::vector<option_spec_t> &specs) {
  option_map_t map;
  for (const option_spec_t &spec : specs) {
    // An optional option without a default still gets an entry, with an empty list, so that
    // option_values finds it. A required one is left out, and its absence is what the count check
    // reports.
    if (spec.min_count == 0)
      map.emplace(spec.names[0], sourced_values_t{"the default value", spec.default_values});
  }
  return map;
}

option_map_t overlay_option_maps(const option_map_t &high, const option_map_t &low) {
  option_map_t map = low;
  // An entry is replaced whole, source included, and not merged: `--bind` {a, b} in `low` under
  // {c} in `high` gives {c}. Appending would leave a typed `--cores 4` beside its default, two
  // values where one is allowed.
  for (const auto &entry : high) map[entry.first] = entry.second;
  return map;
}

void check_option_counts(const std::vector<option_spec_t> &specs, const option_map_t &map) {
  for (const option_spec_t &spec : specs) {
    const std::string &name = spec.names[0];
    auto it = map.find(name);
    if (it == map.end()) {
      if (spec.min_count > 0)
        throw option_count_error_t("command line", name, spec.min_count, spec.max_count, 0);
      continue;
    }
    const sourced_values_t &entry = it->second;
    const size_t count = entry.values.size();
    if (count < spec.min_count || count > spec.max_count) {
      throw option_count_error_t(entry.source, name, spec.min_count, spec.max_count, count);
    }
    // read_command_line stores an empty string for a flag, so text here means that the map was
    // filled from some other source.
    if (spec.no_parameter && count == 1 && !entry.values[0].empty()) {
      throw value_error_t(entry.source, name, strprintf("Option '%s' should not have a value.", name.c_str()));
    }
  }
}

// A default counts as present: after an overlay on the default map this answers "has a value", not
// "was typed".
bool option_present(const option_map_t &map, const std::string &name) {
  auto it = map.find(name);
  return it != map.end() && !it->second.values.empty();
}

// The reference points into `map` and must not outlive the entry. An absent name is a
// std::logic_error, not an option error, because optional options have an entry once the default
// map is laid underneath.
const std::vector<std::string> &option_values(const option_map_t &map, const std::string &name,
                                              std::string *source_out) {
  auto it = map.find(name);
  if (it == map.end())
    throw std::logic_error(strprintf("option '%s' not found", name.c_str()));
  if (source_out != nullptr)
    *source_out = it->second.source;
  return it->second.values;
}

std::optional<std::string> optional_value(const option_map_t &map, const std::string &name, std::string *source_out) {
  auto it = map.find(name);
  if (it == map.end()) {
    if (source_out != nullptr)
      *source_out = "nowhere";
    return std::nullopt;
  }
  if (source_out != nullptr)
    *source_out = it->second.source;
  const std::vector<std::string> &values = it->second.values;
  if (values.empty())
    return std::nullopt;
  // Run check_option_counts first: it reports a repeated option to the user, while here the
  // repetition is treated as a programming error.
  if (values.size() > 1) {
    throw std::logic_error(
        strprintf("Option '%s' appears multiple times (when it should only appear once.)", name.c_str()));
  }
  return values[0];
}

std::string single_value(const option_map_t &map, const std::string &name, std::string *source_out) {
  std::optional<std::string> value = optional_value(map, name, source_out);
  if (!value) {
    throw std::logic_error(strprintf("Missing option '%s'.  (It does not have a default value.)", name.c_str()));
  }
  return *value;
}

int32_t single_int_value(const option_map_t &map, const std::string &name) {
  const std::string text = single_value(map, name);
  int64_t value;
  // Parsing at 64 bits lets 2147483648 reach the range test and be refused, where the cast alone
  // would change its value.
  if (!strtoi64_strict(text, 10, &value) || value < INT32_MIN || value > INT32_MAX) {
    throw std::runtime_error(
        strprintf("Option '%s' (with value '%s') not a valid integer", name.c_str(), text.c_str()));
  }
  return static_cast<int32_t>(value);
}

}  // namespace options
