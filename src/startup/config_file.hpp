#pragma once
// The configuration file: `name=value` lines naming long options without their dashes, bare names for flags and
// `#` comments. It yields an option map of the same shape as the command line's.

#include <string>
#include <vector>

#include "startup/options.hpp"

namespace options {

// Reads the file and parses it against the subcommand's option declarations, knowing every option of the program.
// Throws std::runtime_error when the file cannot be read, file_parse_error_t for a bad line. A missing file is
// created empty (with a warning in the log) and gives no options.
option_map_t read_config_file(const std::string &path, const std::vector<option_spec_t> &specs);

// Parses the text of the file at `path`. Lines naming options that only other subcommands accept (found in
// `all_specs`) are skipped, and one warning line naming them is written to standard error.
option_map_t read_config_text(const std::string &text, const std::string &path, const std::vector<option_spec_t> &specs,
                              const std::vector<option_spec_t> &all_specs);

// The text cut at every newline byte, without the newlines; a final newline adds no empty line.
std::vector<std::string> split_into_lines(const std::string &text);

}  // namespace options
