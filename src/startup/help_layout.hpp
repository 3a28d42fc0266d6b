#pragma once
// Help groups and their layout as plain text: the option syntax in a left column, the descriptions wrapped at word
// boundaries and aligned in the right column.

#include <stddef.h>

#include <string>
#include <vector>

namespace options {

struct help_entry_t {
  // The option as help shows it, such as "-c [ --cores ] n".
  std::string syntax;
  // One unwrapped line; may be empty.
  std::string description;
};

struct help_group_t {
  // Such as "CPU options" or "Usage".
  std::string title;
  std::vector<help_entry_t> entries;
};

// Every group as "<title>:\n", its entries and an empty line.
std::string render_help(const std::vector<help_group_t> &groups);

// The text's words in lines of at most `width` bytes where possible; a longer word stands alone. Never empty: a
// text with no words gives one empty line.
std::vector<std::string> wrap_words(const std::string &text, size_t width);

}  // namespace options
