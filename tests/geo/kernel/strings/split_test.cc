// Splitting text at delimiter characters, keeping or dropping the empty pieces, into each kind of container.

#include "geo/kernel/strings/split.hpp"

#include <gtest/gtest.h>

namespace geo {
namespace {
namespace split_test {

// Splits the same texts with the function that keeps empty pieces and the one that drops them,
// then fills sets and maps, where duplicates merge and pieces pair up as key and value.
TEST(SplitTest, KeepingAndDroppingEmptyPieces) {
  const struct {
    const char *text;
    const char *delimiters;
    // Zero means no limit. With 2, "a,,b" gives "a" and the unsplit rest ",b".
    int limit;
    std::vector<std::string> keeping;
    std::vector<std::string> dropping;
  } cases[] = {
      {"a,,b", ",", 0, {"a", "", "b"}, {"a", "b"}},
      {"a,,b", ",", 2, {"a", ",b"}, {"a", "b"}},
      {"", ",", 0, {""}, {}},
      {",a;b,", ",;", 0, {"", "a", "b", ""}, {"a", "b"}},
      {"abc", ",", 0, {"abc"}, {"abc"}},
  };
  for (const auto &c : cases) {
    // The splitter must append: had it cleared the vector, the erase below would remove a real
    // piece.
    std::vector<std::string> keeping{"before"};
    SplitStringAllowEmpty(c.text, c.delimiters, &keeping, c.limit);
    keeping.erase(keeping.begin());
    EXPECT_EQ(c.keeping, keeping) << c.text;
    std::vector<std::string> dropping;
    SplitStringUsing(c.text, c.delimiters, &dropping);
    EXPECT_EQ(c.dropping, dropping) << c.text;
  }
  std::set<std::string> ordered;
  SplitStringAllowEmpty("b,a,,b", ",", &ordered);
  EXPECT_EQ((std::set<std::string>{"", "a", "b"}), ordered);
  std::unordered_set<std::string> hashed;
  SplitStringUsing("b,a,,b", ",", &hashed);
  EXPECT_EQ((std::unordered_set<std::string>{"a", "b"}), hashed);
  std::unordered_map<std::string, std::string> pairs;
  // The odd piece k2 becomes a key with an empty value.
  SplitStringUsing("k1=v1=k2", "=", &pairs);
  EXPECT_EQ((std::unordered_map<std::string, std::string>{{"k1", "v1"}, {"k2", ""}}), pairs);
  std::unordered_map<std::string, std::string> with_empty;
  // The kept empty piece is k1's value; dropping it would pair k1 with k2.
  SplitStringAllowEmpty("k1==k2=v2", "=", &with_empty);
  EXPECT_EQ((std::unordered_map<std::string, std::string>{{"k1", ""}, {"k2", "v2"}}), with_empty);
}

}  // namespace split_test
}  // namespace
}  // namespace geo
