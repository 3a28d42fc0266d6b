// Parsing and rendering of slash-separated paths.
#include "startup/paths.hpp"

slash_path_t parse_slash_path(const std::string &text) {
  slash_path_t path;
  path.leading_slash = !text.empty() && text[0] == '/';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos)
      end = text.size();
    if (end > pos)
      path.segments.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return path;
}

std::string render_slash_path(const slash_path_t &path) {
  if (path.segments.empty())
    return path.leading_slash ? "/" : "";
  std::string text;
  for (size_t i = 0; i < path.segments.size(); ++i) {
    if (i > 0 || path.leading_slash)
      text += '/';
    text += path.segments[i];
  }
  return text;
}
