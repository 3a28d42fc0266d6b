// Parsing and rendering slash-separated paths.
#include "startup/paths.hpp"

#include <gtest/gtest.h>

namespace {
namespace paths_test {

// Parses a text, checks the leading-slash flag and segments, then renders the parsed path back.
// Repeated and trailing slashes vanish, while dots and backslashes stay as plain segment text.
TEST(SlashPathTest, ParseAndRenderNormalise) {
  struct case_t {
    const char *text;
    // Kept apart from the segments, because an empty text and "/" both have none and differ here
    // alone.
    bool leading_slash;
    std::vector<std::string> segments;
    const char *rendered;
  };
  const case_t cases[] = {
      {"a//b/", false, {"a", "b"}, "a/b"},
      {"/usr//share///web/", true, {"usr", "share", "web"}, "/usr/share/web"},
      {"", false, {}, ""},
      {"/", true, {}, "/"},
      {"////", true, {}, "/"},
      {"web", false, {"web"}, "web"},
      {"C:\\data\\web", false, {"C:\\data\\web"}, "C:\\data\\web"},
      {"./a/../b", false, {".", "a", "..", "b"}, "./a/../b"},
  };
  for (const case_t &c : cases) {
    slash_path_t path = parse_slash_path(c.text);
    EXPECT_EQ(c.leading_slash, path.leading_slash) << c.text;
    EXPECT_EQ(c.segments, path.segments) << c.text;
    EXPECT_EQ(c.rendered, render_slash_path(path)) << c.text;
  }
}

}  // namespace paths_test
}  // namespace
