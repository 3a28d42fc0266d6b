// The path filter: which fields a set of paths keeps, anchored matching, and what bad expressions and bad input do.

#include "perfmon/filter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace filter_test {

using test_support::parse_json;
using test_support::to_json;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(PerfmonFilterTest, KeepsTheFieldsOnThePaths) {
  struct case_t {
    // Each path is a list of expressions, one for each level of nesting, and a field stays if at
    // least one path keeps it.
    std::set<std::vector<std::string>> paths;
    const char *stats;
    const char *expected;
  };
  // No paths at all drop every field, while a single empty path ends at the root and keeps
  // everything. An expression must match the whole name, alternatives included: "a|b" keeps a and
  // b but not ab.
  const std::vector<case_t> cases = {
      {{}, R"({"a":1,"b":{"c":2}})", "{}"},
      {{}, "5", "5"},
      {{{}}, R"({"a":1,"b":{"c":2}})", R"({"a":1,"b":{"c":2}})"},
      {{{"a", "x"}, {"a", "y"}}, R"({"a":{"x":1,"y":2,"z":3},"b":4})", R"({"a":{"x":1,"y":2}})"},
      {{{"a", "x"}}, R"({"a":{"y":2}})", "{}"},
      {{{"shard_[0-9]+"}}, R"({"shard_12":1,"xshard_12":2,"shard_12x":3,"shard_":4})", R"({"shard_12":1})"},
      {{{"a|b"}}, R"({"a":1,"b":2,"ab":3})", R"({"a":1,"b":2})"},
      // Everything below the end of a path stays, and a leaf ends every path that reaches it.
      {{{"a"}}, R"({"a":{"x":{"y":1}},"b":2})", R"({"a":{"x":{"y":1}}})"},
      {{{"a", "x", "y"}}, R"({"a":5,"b":{"x":{"y":1}}})", R"({"a":5})"},
      {{{"a"}, {"a", "x"}}, R"({"a":{"x":1,"y":2}})", R"({"a":{"x":1,"y":2}})"},
      {{{".*", "x"}},
       R"({"a":{"x":1,"y":2},"b":{"y":3},"c":{"x":{"deep":4}}})",
       R"({"a":{"x":1},"c":{"x":{"deep":4}}})"},
      {{{"q", ".*", "serializers"}, {"q", "t1"}},
       R"({"q":{"t1":{"serializers":1,"cache":2},"t2":{"serializers":3,"cache":4}},"other":5})",
       R"({"q":{"t1":{"cache":2,"serializers":1},"t2":{"serializers":3}}})"},
      // An object that ends up empty disappears, even one that was empty already.
      {{{"a"}}, R"({"a":{}})", "{}"},
      {{{"a", ".*"}}, R"({"a":{"b":{},"c":null}})", R"({"a":{"c":null}})"},
  };
  for (const case_t &c : cases) {
    perfmon_filter_t filter(c.paths);
    // In the case with q, t1 is matched by both paths and the shorter one ends there, so all of it
    // stays; t2 is matched only by the longer path and keeps just its serializers.
    EXPECT_EQ(c.expected, to_json(filter.filter(parse_json(c.stats)))) << c.stats;
  }
}

TEST(PerfmonFilterTest, ABadExpressionIsLoggedOnceAndMatchesOnlyTheEmptyName) {
  test_support::child_result_t result = test_support::run_in_child([] {
    // The two bad expressions sit at different depths. The first keeps the root's empty name, the
    // second only the empty name inside x, so "(" itself is dropped in both places.
    perfmon_filter_t filter({{"(\t"}, {"x", "("}});
    printf("%s\n", to_json(filter.filter(parse_json(R"({"":1,"(":2,"a":3,"x":{"":4,"(":5}})"))).c_str());
    printf("%s\n", to_json(filter.filter(parse_json(R"({"":{"b":1}})"))).c_str());
  });
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(0, result.exit_code);
  // Log text may come before the results on standard output, so the comparison starts at the first
  // brace.
  EXPECT_EQ("{\"\":1,\"x\":{\"\":4}}\n{\"\":{\"b\":1}}\n", result.out.substr(result.out.find('{')));
  const std::string logged = result.out + result.err;
  // The tab is logged as a space, which makes two spaces after the parenthesis and keeps this
  // message apart from the other one. Each count is 1 although the filter ran twice.
  EXPECT_EQ(1u, count_of(logged, "Error: regex (  failed to compile, treating as empty.")) << logged;
  EXPECT_EQ(1u, count_of(logged, "Error: regex ( failed to compile, treating as empty.")) << logged;
  // The expression library reports nothing of its own.
  EXPECT_EQ(0u, count_of(logged, "Error parsing")) << logged;
}

TEST(PerfmonFilterTest, AnUninitializedValueCrashes) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        perfmon_filter_t filter({{"a"}});
        // A default-made datum holds no value at all, unlike a JSON null, which the filter keeps
        // as a leaf.
        filter.filter(ql::datum_t());
      },
      "Guarantee failed: [stats.has()] perfmon_filter_t::filter was passed an uninitialized "
      "datum"));
}

}  // namespace filter_test
}  // namespace
