#pragma once
// Paths written with forward slashes. Parsing and rendering again collapses runs of slashes and drops a trailing
// slash.

#include <string>
#include <vector>

struct slash_path_t {
  // None empty, in path order.
  std::vector<std::string> segments;
  bool leading_slash = false;
};

// Only '/' separates segments; empty pieces are dropped.
slash_path_t parse_slash_path(const std::string &text);

// Each segment preceded by '/', except the first one of a path without a leading slash.
std::string render_slash_path(const slash_path_t &path);
