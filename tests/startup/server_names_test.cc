// Default server names: the cleaned host name with a random suffix, and the fallback table.

#include "startup/server_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {
namespace server_names_test {

// A default name is the cleaned host name, an underscore and three random characters, so only the
// part before the suffix can be compared exactly.
TEST(ServerNamesTest, HostNameIsCleanedAndSuffixed) {
  struct case_t {
    const char *host;
    const char *prefix;
  };
  // Cleaning works on bytes, not characters: in the last case the space becomes one underscore,
  // the two bytes of the accented letter become two more, and the separator adds the last.
  const case_t cases[] = {
      {"db-node-1", "db_node_1_"},
      {"plain_Host42", "plain_Host42_"},
      {"a.b.example.com", "a_b_example_com_"},
      {"sp ace\xc3\xa9", "sp_ace___"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.host);
    const std::string name = make_default_server_name(c.host).str();
    // Asserted because substr throws when the name is shorter than the prefix.
    ASSERT_EQ(name.size(), strlen(c.prefix) + 3);
    EXPECT_EQ(name.substr(0, strlen(c.prefix)), c.prefix);
    EXPECT_TRUE(std::regex_match(name.substr(strlen(c.prefix)), std::regex("[0-9a-z]{3}"))) << name;
  }
}

TEST(ServerNamesTest, SuffixesVaryAndUseTheWholeAlphabet) {
  std::set<std::string> suffixes;
  std::set<char> chars;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = make_default_server_name("h").str();
    // The prefix for this host is "h_", so the suffix starts at index 2.
    suffixes.insert(name.substr(2));
    for (char c : name.substr(2)) chars.insert(c);
  }
  // 2000 draws from 46656 suffixes repeat rarely, and 6000 characters reach all 36.
  EXPECT_GT(suffixes.size(), 1900u);
  EXPECT_EQ(chars.size(), 36u);
  EXPECT_EQ(*chars.begin(), '0');
  EXPECT_EQ(*chars.rbegin(), 'z');
}

TEST(ServerNamesTest, FallbackTableHoldsDistinctValidNames) {
  std::set<std::string> names;
  for (const char *entry : server_name_table) {
    name_string_t name;
    EXPECT_TRUE(name.assign_value(entry)) << entry;
    names.insert(entry);
  }
  // The set drops duplicates, so the sizes agree only if no entry repeats.
  EXPECT_EQ(names.size(), server_name_table_size);
}

TEST(ServerNamesTest, EmptyHostNameGivesATableNameUnchanged) {
  std::set<std::string> table(std::begin(server_name_table), std::end(server_name_table));
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string name = make_default_server_name("").str();
    // The name must equal an entry exactly, so a fallback name carries no suffix.
    EXPECT_EQ(table.count(name), 1u) << name;
    seen.insert(name);
  }
  // Uniform over 84 entries: 500 draws cover most of them.
  EXPECT_GT(seen.size(), 60u);
}

// The host name differs between machines, so only validity can be checked.
TEST(ServerNamesTest, DefaultNameOfThisMachineIsValid) {
  name_string_t checked;
  EXPECT_TRUE(checked.assign_value(get_default_server_name().str()));
}

}  // namespace server_names_test
}  // namespace
