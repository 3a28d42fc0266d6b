// Laying out help groups: syntax column, wrapped and aligned descriptions.
#include "startup/help_layout.hpp"

#include <algorithm>

#include "startup/options.hpp"

namespace options {

std::vector<std::string> wrap_words(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos == text.size())
      break;
    const size_t start = pos;
    size_t end = text.size();
    if (text.size() - start > width) {
      // The remainder is longer than width, so this index is inside the text. Starting one past
      // the last allowed byte lets a line fill the width exactly: "alpha beta gamma" at width 10
      // gives "alpha beta" and "gamma".
      size_t i = start + width;
      while (i > start && !is_blank(text[i])) --i;
      if (i > start) {
        end = i;
      } else {
        // No blank to break at: the word runs on to its end. This also moves forward when width is
        // 0, so the loop ends.
        end = start + width;
        while (end < text.size() && !is_blank(text[end])) ++end;
      }
    }
    size_t line_end = end;
    while (line_end > start + 1 && is_blank(text[line_end - 1])) --line_end;
    lines.push_back(text.substr(start, line_end - start));
    pos = end;
  }
  // render_help prints the syntax with the first line, so an entry without a description needs
  // this empty one.
  if (lines.empty())
    lines.emplace_back();
  return lines;
}

std::string render_help(const std::vector<help_group_t> &groups) {
  size_t longest = 0;
  for (const help_group_t &group : groups) {
    for (const help_entry_t &entry : group.entries) longest = std::max(longest, entry.syntax.size());
  }
  const size_t column = longest + 4;
  // Signed arithmetic, because a syntax longer than 79 would wrap an unsigned difference. A
  // longest syntax of 20 gives 59; from 49 on the width stays 30.
  const size_t width = static_cast<size_t>(std::max<long long>(30, 79 - static_cast<long long>(longest)));

  std::string text;
  for (const help_group_t &group : groups) {
    text += group.title;
    text += ":\n";
    for (const help_entry_t &entry : group.entries) {
      const std::vector<std::string> lines = wrap_words(entry.description, width);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
          text += "  ";
          text += entry.syntax;
          // At least two blanks, since column is longest + 4.
          text.append(column - 2 - entry.syntax.size(), ' ');
        } else {
          text.append(column, ' ');
        }
        text += lines[i];
        text += '\n';
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace options
