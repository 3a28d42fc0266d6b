// Merging: the literal-aware merge, dropping literals, the merge with a resolver and the statistics resolver, and the
// primary-key check of replacements.

#include "datum/datum_merge.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"

namespace ql {
namespace {
namespace datum_merge_test {

using test_support::expect_query_error;
using test_support::parse_json;
using test_support::stored;
using test_support::to_json;

// These are fragments to be spliced into larger JSON texts. A literal with a value stands for that
// value whole, and one without a value asks for its field or element to be left out. They are
// wrapped in std::string where they are joined, because two C strings cannot be added.
const char *const literal_y5 = R"({"$quql_type$": "LITERAL", "value": {"y": 5}})";
const char *const literal_empty = R"({"$quql_type$": "LITERAL"})";

TEST(DatumMergeTest, LiteralAwareMerge) {
  struct case_t {
    std::string left, right, expected;
  };
  // Objects on both sides merge field by field, so {"x":1,"y":2} with {"y":5} keeps x, while the
  // same object inside a literal replaces the field and loses x. If either side is not an object
  // the right one wins, but its literals are still resolved: merging into 1 gives {"y":5}, not the
  // wrapper. Inside an array an empty literal removes its element, so [1, literal, 3] becomes
  // [1,3].
  const case_t cases[] = {
      {R"({"a": 1, "b": 2})", R"({"b": 3, "c": 4})", R"({"a":1,"b":3,"c":4})"},
      {R"({"a": {"x": 1, "y": 2}})", R"({"a": {"y": 5}})", R"({"a":{"x":1,"y":5}})"},
      {R"({"a": {"x": 1, "y": 2}})", R"({"a": )" + std::string(literal_y5) + "}", R"({"a":{"y":5}})"},
      {R"({"a": 1, "b": 2})", R"({"a": )" + std::string(literal_empty) + "}", R"({"b":2})"},
      {R"({"b": 2})", R"({"a": )" + std::string(literal_empty) + "}", R"({"b":2})"},
      {"5", R"({"a": 1})", R"({"a":1})"},
      {R"({"a": 1})", "5", "5"},
      {R"({"a": 1})", R"({"b": [1, )" + std::string(literal_empty) + ", 3]}", R"({"a":1,"b":[1,3]})"},
      {"1", R"({"a": )" + std::string(literal_y5) + "}", R"({"a":{"y":5}})"},
      // A literal replaces a field whole even when both sides hold objects.
      {R"({"a": {"q": 1}})", R"({"a": {"$quql_type$": "LITERAL", "value": 7}})", R"({"a":7})"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, to_json(parse_json(c.left).merge(parse_json(c.right)))) << c.left << " + " << c.right;
  }
}

// A client's JSON text can put a literal inside another: that is refused as the query's own nested literals are,
// wherever the merge meets it.
TEST(DatumMergeTest, NestedLiteralsAreRefused) {
  const std::string nested = R"({"$quql_type$": "LITERAL", "value": {"b": )" + std::string(literal_y5) + "}}";
  const std::string stray =
      "Stray literal keyword found: literal is only legal inside of the object passed to merge or update and cannot "
      "nest inside other literals.";
  // The four positions take different paths through the merge: a field the left side also has, a
  // new field inside an object both sides have, an array that replaces the whole left side, and an
  // array within a field. Each must lead to the same refusal.
  for (const std::string &right : {R"({"a": )" + nested + "}", R"({"x": {"a": )" + nested + "}}", "[" + nested + "]",
                                   R"({"a": [)" + nested + "]}"}) {
    expect_query_error([&] { parse_json(R"({"a": 1, "x": {"y": 2}})").merge(parse_json(right)); },
                       base_exc_t::QUERY_LOGIC, stray);
  }
  // The flag is just an output that the call requires. The refusal is raised before there is a
  // result, so its value is not read here.
  bool encountered;
  expect_query_error([&] { parse_json("[" + nested + "]").drop_literals(&encountered); }, base_exc_t::QUERY_LOGIC,
                     stray);
}

TEST(DatumMergeTest, DropLiteralsSharesValuesWithoutLiterals) {
  datum_t plain = parse_json(R"({"a": [1, {"b": 2}]})");
  // The flag starts as true so that the check below proves the call clears it, rather than leaving
  // it untouched when it finds nothing.
  bool encountered = true;
  datum_t same = plain.drop_literals(&encountered);
  EXPECT_FALSE(encountered);
  EXPECT_EQ(plain.get_field("a").get(1).get_field("b"), same.get_field("a").get(1).get_field("b"));
  datum_t with = parse_json(R"({"a": [1, )" + std::string(literal_empty) +
                            R"(, {"$quql_type$": "LITERAL", "value": 4}], "z": 0})");
  datum_t dropped = with.drop_literals(&encountered);
  EXPECT_TRUE(encountered);
  EXPECT_EQ(R"({"a":[1,4],"z":0})", to_json(dropped));
}

TEST(DatumMergeTest, StatsMerge) {
  std::set<std::string> conditions;
  configured_limits_t limits;
  // The lambda shares one set of conditions between calls, so warnings add up. The check that the
  // set is empty therefore has to come before the large merge, which adds one.
  auto merge = [&](const std::string &l, const std::string &r) {
    return parse_json(l).merge(parse_json(r), stats_merge, limits, &conditions);
  };
  // Numbers are added, 2 + 3 = 5, a string keeps the left value, so the first error stays the
  // first, and a field on one side is copied. A string against a number is refused.
  EXPECT_EQ(
      R"({"deleted":5,"first_error":"x","inserted":1})",
      to_json(merge(R"({"deleted": 2, "first_error": "x"})", R"({"deleted": 3, "first_error": "y", "inserted": 1})")));
  expect_query_error([&] { merge(R"({"k": "a"})", R"({"k": 1})"); }, base_exc_t::QUERY_LOGIC,
                     "Cannot merge statistics `\"a\"` (type STRING) and `1` (type NUMBER).");
  EXPECT_TRUE(conditions.empty());

  // Together the arrays hold 120000 elements against a limit of 100000. The result keeps all 60000
  // from the left and the first 40000 from the right, so index 59999 is the last 1 and index 60000
  // the first 2. Going over the limit is a warning in conditions, not an error.
  std::vector<datum_t> left(60000, datum_t(1.0)), right(60000, datum_t(2.0));
  object_builder_t lb, rb;
  lb.add("changes", make_array_datum(std::move(left)));
  rb.add("changes", make_array_datum(std::move(right)));
  datum_t merged = std::move(lb).to_datum().merge(std::move(rb).to_datum(), stats_merge, limits, &conditions);
  datum_t changes = merged.get_field("changes");
  ASSERT_EQ(100000u, changes.arr_size());
  EXPECT_EQ(1.0, changes.get(59999).as_num());
  EXPECT_EQ(2.0, changes.get(60000).as_num());
  EXPECT_EQ(std::set<std::string>{"Too many changes, array truncated to 100000."}, conditions);
}

// Keys on one side only, before, between and after the other's, and keys on both: the merged object holds each key
// once in order (every field can be looked up), whether the sides are built values or read from stored bytes.
TEST(DatumMergeTest, InterleavedKeysMergeInOrder) {
  // The shared keys show the resolver at work, d as 2 + 20 and h as 4 + 40. Key a comes before the
  // left side starts and z after it ends, so the leftovers at both ends are covered.
  const std::string left = R"({"b": 1, "d": 2, "f": 3, "h": 4})";
  const std::string right = R"({"a": 10, "d": 20, "e": 30, "h": 40, "z": 50})";
  const std::string expected = R"({"a":10,"b":1,"d":22,"e":30,"f":3,"h":44,"z":50})";
  for (const bool stored_left : {false, true}) {
    for (const bool stored_right : {false, true}) {
      std::set<std::string> conditions;
      const datum_t l = stored_left ? stored(parse_json(left)) : parse_json(left);
      const datum_t r = stored_right ? stored(parse_json(right)) : parse_json(right);
      const datum_t merged = l.merge(r, stats_merge, configured_limits_t(), &conditions);
      EXPECT_EQ(expected, to_json(merged)) << stored_left << stored_right;
      for (const char *key : {"a", "b", "d", "e", "f", "h", "z"}) {
        EXPECT_TRUE(merged.get_field(key, NOTHROW).has()) << key;
      }
    }
  }
  std::set<std::string> conditions;
  EXPECT_EQ(R"({"a":1})", to_json(parse_json("{}").merge(parse_json(R"({"a": 1})"), stats_merge,
                                                         configured_limits_t(), &conditions)));
  EXPECT_EQ(R"({"a":1})", to_json(parse_json(R"({"a": 1})").merge(parse_json("{}"), stats_merge,
                                                                  configured_limits_t(), &conditions)));
  // With a resolver both sides must be objects. This differs from the plain merge, where a value
  // that is not an object is replaced by the right side.
  expect_query_error(
      [&] { parse_json("[1]").merge(parse_json(R"({"a": 1})"), stats_merge, configured_limits_t(), &conditions); },
      base_exc_t::QUERY_LOGIC, "Expected type OBJECT but found ARRAY.");
}

// The new row is checked against the old row and, when one is given, the key the write was
// addressed to. With an old row of null and key 1, a new id of 2 is refused as a change even
// though no row exists yet. An empty datum_t() as the key means there is none to compare.
TEST(DatumMergeTest, ReplacementsKeepThePrimaryKey) {
  datum_string_t id("id");
  expect_query_error([&] { parse_json(R"({"a": 1})").rcheck_valid_replace(datum_t(), datum_t(), id); },
                     base_exc_t::QUERY_LOGIC, "Inserted object must have primary key `id`:\n{\n\t\"a\": 1\n}");
  expect_query_error(
      [&] { parse_json(R"({"id": 2})").rcheck_valid_replace(parse_json(R"({"id": 1})"), datum_t(), id); },
      base_exc_t::QUERY_LOGIC, "Primary key `id` cannot be changed (`{\n\t\"id\": 1\n}` -> `{\n\t\"id\": 2\n}`).");
  expect_query_error([&] { parse_json(R"({"id": 2})").rcheck_valid_replace(datum_t::null(), datum_t(1.0), id); },
                     base_exc_t::QUERY_LOGIC, "Primary key `id` cannot be changed (`null` -> `{\n\t\"id\": 2\n}`).");
  // The accepted calls need no EXPECT, because an error raised by one of them fails the test.
  parse_json(R"({"id": 1})").rcheck_valid_replace(datum_t::null(), datum_t(), id);
  parse_json(R"({"id": 1})").rcheck_valid_replace(datum_t::null(), datum_t(1.0), id);
  parse_json(R"({"id": 1, "x": 2})").rcheck_valid_replace(parse_json(R"({"id": 1})"), datum_t(), id);
  parse_json(R"({"id": 1})").rcheck_valid_replace(datum_t(), datum_t(), id);
}

}  // namespace datum_merge_test
}  // namespace
}  // namespace ql
