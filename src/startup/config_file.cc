// Reading the configuration file into an option map.
#include "startup/config_file.hpp"

#include <cerrno>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "startup/option_sets.hpp"

namespace options {

namespace {

// Every option of the program: those of create, serve, proxy and the default run, in that order.
std::vector<option_spec_t> all_known_specs() {
  // Options shared by several subcommands appear here more than once. That does no harm, as the
  // list only answers whether a name is known.
  std::vector<option_spec_t> specs;
  // Needed because the builders fill both lists; the help text is dropped.
  std::vector<help_group_t> help;
  build_create_options(&help, &specs);
  build_serve_options(&help, &specs);
  build_proxy_options(&help, &specs);
  build_default_run_options(&help, &specs);
  return specs;
}

}  // namespace

std::vector<std::string> split_into_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline and then runs to the end of the text.
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    // Steps over the newline. The text `a\n\nb` gives `a`, an empty line and `b`; keeping the
    // empty one is what keeps the line numbers in error messages right.
    pos = end + 1;
  }
  return lines;
}

option_map_t read_config_text(const std::string &text, const std::string &path, const std::vector<option_spec_t> &specs,
                              const std::vector<option_spec_t> &all_specs) {
  const std::string source = "the configuration file " + path;
  option_map_t map;
  // A set, so that an option repeated in the file is named once in the warning, in sorted order.
  std::set<std::string> ignored_names;
  const std::vector<std::string> lines = split_into_lines(text);
  for (size_t index = 0; index < lines.size(); ++index) {
    const size_t line_number = index + 1;
    // The first `#` starts a comment wherever it stands, even inside a value: `server-name=a#b`
    // yields `a`.
    std::string line = lines[index].substr(0, lines[index].find('#'));
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    size_t pos = 0;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size())
      continue;

    const size_t name_start = pos;
    while (pos < line.size() && !is_blank(line[pos]) && line[pos] != '=') ++pos;
    const std::string name = line.substr(name_start, pos - name_start);
    // Leading blanks are already passed, so the name is empty only when the line begins with `=`.
    if (name.empty()) {
      throw file_parse_error_t(source, strprintf("Config file %s: parse error at line %zu", path.c_str(), line_number));
    }

    const option_spec_t *spec = find_option_spec("--" + name, specs);
    if (spec == nullptr) {
      // A name unknown to this subcommand but known to another is skipped before its value is
      // looked at, so one file can serve several subcommands.
      if (find_option_spec("--" + name, all_specs) != nullptr) {
        ignored_names.insert(name);
        continue;
      }
      throw file_parse_error_t(
          source, strprintf("Config file %s: parse error at line %zu: unrecognized option name '%s'", path.c_str(),
                            line_number, name.c_str()));
    }

    // Keyed by the option's first name, so aliases share an entry. A repeated option finds its
    // existing entry and adds a value to it; nothing is overwritten.
    sourced_values_t &entry = map.emplace(spec->names[0], sourced_values_t{source, {}}).first->second;
    if (spec->no_parameter) {
      // Trailing blanks are gone, so anything left after the name is data: `daemon=1` is refused.
      if (pos != line.size()) {
        throw file_parse_error_t(
            source, strprintf("Config file %s: parse error at line %zu: unexpected data after no-parameter option '%s'",
                              path.c_str(), line_number, name.c_str()));
      }
      // One value for each appearance lets flags be counted like other options.
      entry.values.push_back("");
      continue;
    }

    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size() || line[pos] != '=') {
      throw file_parse_error_t(source, strprintf("Config file %s: parse error at line %zu", path.c_str(), line_number));
    }
    ++pos;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) {
      throw file_parse_error_t(
          source, strprintf("Config file %s: parse error at line %zu: no parameter for option '%s'", path.c_str(),
                            line_number, name.c_str()));
    }
    // Takes the rest of the line, inner blanks and further `=` included: `server-name = a b #
    // note` gives `a b`.
    entry.values.push_back(line.substr(pos));
  }

  if (!ignored_names.empty()) {
    std::string joined;
    for (const std::string &name : ignored_names) {
      if (!joined.empty())
        joined += ", ";
      joined += name;
    }
    fprintf(stderr,
            "Warning: The following options are not used by this invocation of quillmoor and will be ignored: %s\n",
            joined.c_str());
  }
  return map;
}

option_map_t read_config_file(const std::string &path, const std::vector<option_spec_t> &specs) {
  std::string text;
  int err = os_read_whole_file(path, &text);
  if (err == ENOENT) {
    // A missing file is created empty, so it gives no options; say so, since a mistyped path is the likely cause.
    FILE *file = fopen(path.c_str(), "a");
    // Append mode creates the file without cutting it short, should another process have written
    // it in the meantime.
    if (file == nullptr)
      throw std::runtime_error(strprintf("Trouble reading config file '%s'", path.c_str()));
    fclose(file);
    logWRN("Configuration file '%s' did not exist; created it empty, so it supplies no options.", path.c_str());
    text.clear();
  } else if (err != 0) {
    throw std::runtime_error(strprintf("Trouble reading config file '%s'", path.c_str()));
  }
  // An empty text passes through the parser too and comes out as an empty map.
  return read_config_text(text, path, specs, all_known_specs());
}

}  // namespace options
