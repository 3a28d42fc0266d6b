// Laying out help groups and wrapping descriptions.
#include "startup/help_layout.hpp"

#include <gtest/gtest.h>

namespace options {
namespace {
namespace help_layout_test {

TEST(HelpLayoutTest, WrapWords) {
  struct case_t {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  };
  const case_t cases[] = {
      {"", 10, {""}},
      {"   \t ", 10, {""}},
      {"abcd efgh", 9, {"abcd efgh"}},
      {"abcd efghi", 9, {"abcd", "efghi"}},
      {"  abcd efgh  ", 9, {"abcd efgh"}},
      // The character just past the width is examined first: a blank there ends the line at the width.
      {"abcd efgh ijk", 9, {"abcd efgh", "ijk"}},
      {"abcd  efgh", 10, {"abcd  efgh"}},
      {"ab   cd   ef", 8, {"ab   cd", "ef"}},
      {"ab   cd   ef", 6, {"ab", "cd", "ef"}},
      {"a bcdefghijklmn op", 5, {"a", "bcdefghijklmn", "op"}},
      {"bcdefghijklmn", 5, {"bcdefghijklmn"}},
      {"bcdefghijklmn op qr", 5, {"bcdefghijklmn", "op qr"}},
      {"one\ttwo\nthree", 7, {"one\ttwo", "three"}},
      {"x", 0, {"x"}},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.lines, wrap_words(c.text, c.width)) << "'" << c.text << "' " << c.width;
  }
}

TEST(HelpLayoutTest, RendersColumnsAndGroups) {
  const std::vector<help_group_t> groups = {
      {"CPU options", {{"-c [ --cores ] n", "the number of cores to use"}}},
      {"Set User/Group options", {}},
      {"Log options", {{"--log-file file", "specify the file to log to, defaults to 'log_file'"}, {"--daemon", ""}}},
  };
  EXPECT_EQ(
      "CPU options:\n"
      "  -c [ --cores ] n  the number of cores to use\n"
      "\n"
      "Set User/Group options:\n"
      "\n"
      "Log options:\n"
      "  --log-file file   specify the file to log to, defaults to 'log_file'\n"
      "  --daemon          \n"
      "\n",
      render_help(groups));
  EXPECT_EQ("", render_help({}));
  EXPECT_EQ("Usage:\n\n", render_help({{"Usage", {}}}));
}

TEST(HelpLayoutTest, WrapsAtSeventyNineMinusTheLongestSyntax) {
  const std::string syntax20(20, 's');
  // 59 characters fit beside a 20-character syntax; the description starts in column 24.
  const std::string fits = std::string(29, 'a') + " " + std::string(29, 'b');
  const std::string one_more = fits + "c";
  const std::string expected_fits = "  " + syntax20 + "  " + fits + "\n";
  ASSERT_EQ(83u, expected_fits.size() - 1);
  EXPECT_EQ("G:\n" + expected_fits + "\n", render_help({{"G", {{syntax20, fits}}}}));
  EXPECT_EQ(
      "G:\n  " + syntax20 + "  " + std::string(29, 'a') + "\n" + std::string(24, ' ') + std::string(29, 'b') + "c\n\n",
      render_help({{"G", {{syntax20, one_more}}}}));

  // The longest syntax of all groups sets the column of every group, and a short syntax is padded to it.
  const std::vector<help_group_t> two = {{"A", {{"-x", "short"}}}, {"B", {{syntax20, "long"}}}};
  EXPECT_EQ("A:\n  -x" + std::string(20, ' ') + "short\n\nB:\n  " + syntax20 + "  long\n\n", render_help(two));

  // Past 49 characters of syntax the width stays at 30.
  const std::string syntax60(60, 's');
  const std::string words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh";  // 39 characters
  EXPECT_EQ("G:\n  " + syntax60 + "  aaaa bbbb cccc dddd eeee ffff\n" + std::string(64, ' ') + "gggg hhhh\n\n",
            render_help({{"G", {{syntax60, words}}}}));

  // A word longer than the width stands alone on a longer line.
  const std::string word40(40, 'w');
  EXPECT_EQ("G:\n  " + syntax60 + "  x\n" + std::string(64, ' ') + word40 + "\n" + std::string(64, ' ') + "y\n\n",
            render_help({{"G", {{syntax60, "x " + word40 + " y"}}}}));
}

}  // namespace help_layout_test
}  // namespace
}  // namespace options
