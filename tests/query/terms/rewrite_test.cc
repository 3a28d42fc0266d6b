// Tests of the rewritten terms through the query path: their argument counts refused before any expansion is built,
// the optional arguments that reach the outermost term of the expansion (and are refused by it when it does not
// take them), the results of the expansions, and the positions of their errors: the built terms at the rewritten
// term, the client's arguments at their own.
#include "query/terms/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"

namespace {
namespace rewrite_test {

using namespace test_support;

// r.table("rows").get(key)
std::string get(const char *key) { return strprintf(R"js([16, [[15, ["rows"]], %s]])js", key); }

std::string counters(int deleted, int skipped, int replaced, int unchanged, const std::string &more = "") {
  return to_json(
      parse_json(strprintf(R"js({"inserted":0,"deleted":%d,"skipped":%d,"replaced":%d,"unchanged":%d,"errors":0%s})js",
                           deleted, skipped, replaced, unchanged, more.c_str())));
}

answer_t ok(const std::string &value) { return {"SUCCESS_ATOM", "[" + value + "]", "", ""}; }
answer_t fails(const std::string &message, const char *type, const char *backtrace) {
  return {"RUNTIME_ERROR", "[" + to_json(ql::datum_t(message)) + "]", type, backtrace};
}
answer_t refused(const std::string &message, const char *backtrace) {
  return {"COMPILE_ERROR", "[" + to_json(ql::datum_t(message)) + "]", "QUERY_LOGIC", backtrace};
}

// Whether the server compiles the term; the expansions below need the field and merge terms.
bool compiles(ql::query_cache_t *cache, const std::string &term) {
  return answer_query(cache, start_query(term)).type != "COMPILE_ERROR";
}
#define SKIP_UNLESS_COMPILED(cache, term) \
  if (!compiles((cache), (term)))         \
  GTEST_SKIP() << "the server cannot compile " << (term) << " yet"

TEST(RewriteTermTest, ArgumentCountsRefusedWhenCompiled) {
  const std::vector<case_t> cases = {
      {"[1, [54, []]]", refused("Expected 1 argument but found 0.", "[]")},
      {"[1, [54, [1, 2]]]", refused("Expected 1 argument but found 2.", "[]")},
      {"[1, [53, [1]]]", refused("Expected 2 arguments but found 1.", "[]")},
      {"[1, [95, [1, 2, 3]]]", refused("Expected 2 arguments but found 3.", "[]")},
      {"[1, [70, [1]]]", refused("Expected 2 arguments but found 1.", "[]")},
      {"[1, [96, []]]", refused("Expected 1 or more arguments but found 0.", "[]")},
      {"[1, [48, [[2, []], [2, []]]]]", refused("Expected 3 arguments but found 2.", "[]")},
      {"[1, [49, [[2, []], [2, []], 1, 2]]]", refused("Expected 3 arguments but found 4.", "[]")},
      // Inside a function the count is checked all the same, at the term's own position.
      {"[1, [69, [[2, [1]], [2, [[54, []]]]]]]", refused("Expected 1 argument but found 0.", "[1,0]")},
  };
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// DELETE is REPLACE with null: its options are REPLACE's.
TEST(RewriteTermTest, DeleteSingleRows) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {"[1, [54, [" + get("1") + "]]]", ok(counters(1, 0, 0, 0))},
      {"[1, [54, [" + get("1") + "]]]", ok(counters(0, 1, 0, 0))},
      {"[1, [54, [" + get("2") + R"js(], {"return_changes": true, "durability": "soft"}]])js",
       ok(counters(1, 0, 0, 0, R"js(,"changes":[{"new_val":null,"old_val":{"id":2,"v":"r2"}}])js"))},
      {"[1, [54, [" + get("3") + R"js(], {"return_changes": "never"}]])js",
       fails("Invalid return_changes value `never` (options are `true`, `false`, and `'always'`.)", "QUERY_LOGIC",
             "[]")},
      {"[1, [54, [" + get("3") + R"js(], {"durability": "fast"}]])js",
       fails("Durability option `fast` unrecognized (options are \"hard\" and \"soft\").", "QUERY_LOGIC",
             R"js(["durability"])js")},
      {"[1, [54, [" + get("3") + R"js(], {"conflict": "replace"}]])js",
       refused("Unrecognized optional argument `conflict`.", R"js(["conflict"])js")},
      // Inside a client's function the embedded argument sees the function's variable.
      {"[1, [68, [[2, [3, 4]], [69, [[2, [1]], [54, [[16, [[15, [\"rows\"]], [10, [1]]]]]]]]]]]",
       ok(to_json(parse_json(R"js({"deleted":1,"skipped":1,"inserted":0,"replaced":0,"unchanged":0,"errors":0})js")))},
      // The client's argument keeps its own position.
      {R"js([1, [54, [[12, ["where"]]]]])js", fails("where", "USER", "[0]")},
      {R"js([1, [54, [5]]])js", fails("Expected type SELECTION but found DATUM:\n5", "QUERY_LOGIC", "[0]")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ((std::vector<durability_choice_t>{durability_choice_t::DEFAULT, durability_choice_t::DEFAULT,
                                              durability_choice_t::SOFT, durability_choice_t::DEFAULT,
                                              durability_choice_t::DEFAULT}),
            cluster.rows->write_durabilities);
  EXPECT_TRUE(cluster.rows->rows.empty());
}

// r.expr(left).inner_join(right, predicate): the pairs for which the predicate holds, in the order of the left
// sequence and, within one left element, of the right one.
TEST(RewriteTermTest, InnerJoin) {
  const std::string less_than = "[69, [[2, [1, 2]], [19, [[10, [1]], [10, [2]]]]]]";
  const std::vector<case_t> cases = {
      {"[1, [48, [[2, [1, 2, 3]], [2, [2, 3, 1]], [69, [[2, [1, 2]], [17, [[10, [1]], [10, [2]]]]]]]]]",
       ok(R"js([{"left":1,"right":1},{"left":2,"right":2},{"left":3,"right":3}])js")},
      {"[1, [48, [[2, [2, 1]], [2, [1, 3]], " + less_than + "]]]",
       ok(R"js([{"left":2,"right":3},{"left":1,"right":3}])js")},
      {"[1, [48, [[2, []], [2, [1]], " + less_than + "]]]", ok("[]")},
      // The predicate's errors are at its own position; a sequence is required where the expansion maps.
      {R"js([1, [48, [[2, [1]], [2, [1]], [69, [[2, [1, 2]], [12, ["pred"]]]]]]])js", fails("pred", "USER", "[2,1]")},
      {"[1, [48, [[2, [1]], 5, " + less_than + "]]]", fails("Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]")},
      // The optional arguments go to the outer CONCAT_MAP, which takes none.
      {"[1, [48, [[2, [1]], [2, [1]], " + less_than + R"js(], {"index": "id"}]])js",
       refused("Unrecognized optional argument `index`.", R"js(["index"])js")},
  };
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// UPDATE merges what its argument gives into each row: a null result or a missing row leaves things as they are,
// LITERAL is legal inside the update, and a function that is not deterministic needs non_atomic.
TEST(RewriteTermTest, UpdateRows) {
  rows_cluster_t cluster;
  const std::string random_update = R"js([69, [[2, [1]], {"r": [151, []]}]])js";
  const std::vector<case_t> cases = {
      {"[1, [53, [" + get("1") + R"js(, {"w": 1}]]])js", ok(counters(0, 0, 1, 0))},
      {"[1, [53, [" + get("1") + R"js(, {"w": 1}]]])js", ok(counters(0, 0, 0, 1))},
      {"[1, [53, [" + get("2") + R"js(, [69, [[2, [1]], null]]]]])js", ok(counters(0, 0, 0, 1))},
      {"[1, [53, [" + get("9") + R"js(, {"w": 1}]]])js", ok(counters(0, 1, 0, 0))},
      // A literal without a value removes the field; with a value it replaces it whole.
      {"[1, [53, [" + get("1") + R"js(, {"v": [137, []]}]]])js", ok(counters(0, 0, 1, 0))},
      {"[1, [53, [" + get("2") +
           R"js(, [69, [[2, [1]], {"v": [137, [{"deep": true}]]}]]], {"return_changes": true}]])js",
       ok(counters(0, 0, 1, 0,
                   R"js(,"changes":[{"new_val":{"id":2,"v":{"deep":true}},"old_val":{"id":2,"v":"r2"}}])js"))},
      // The function reads the old row.
      {"[1, [53, [" + get("3") + R"js(, [69, [[2, [1]], {"was": [31, [[10, [1]], "v"]]}]]]]])js",
       ok(counters(0, 0, 1, 0))},
      {"[1, [53, [" + get("1") + ", " + random_update + "]]]",
       fails("Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?", "QUERY_LOGIC",
             "[]")},
      {"[1, [53, [" + get("1") + ", " + random_update + R"js(], {"non_atomic": true}]])js", ok(counters(0, 0, 1, 0))},
      {"[1, [53, [" + get("1") + R"js(, {"w": 2}], {"conflict": "update"}]])js",
       refused("Unrecognized optional argument `conflict`.", R"js(["conflict"])js")},
      // An object written out is checked and placed as a function giving it would be.
      {"[1, [53, [" + get("1") + R"js(, {"r": [151, []]}]]])js",
       fails("Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?", "QUERY_LOGIC",
             "[]")},
      {"[1, [53, [" + get("1") + R"js(, {"e": [12, ["boom"]]}]]])js",
       ok(to_json(parse_json(
           R"js({"deleted":0,"errors":1,"first_error":"boom","inserted":0,"replaced":0,"skipped":0,"unchanged":0})js")))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    SKIP_UNLESS_COMPILED(cache, R"js([35, [{}, {}]])js");
    expect_answers(cache, cases);
  });
  if (HasFatalFailure() || IsSkipped())
    return;
  EXPECT_EQ(R"js({"id":1,"r":)js", to_json(cluster.rows->rows.at(ql::datum_t(1.0))).substr(0, 12));
  EXPECT_EQ(R"js({"id":3,"v":"r3","was":"r3"})js", to_json(cluster.rows->rows.at(ql::datum_t(3.0))));
  EXPECT_EQ(0U, cluster.rows->rows.count(ql::datum_t(9.0)));
}

// Over a selection with a deterministic function the query reads only the rows' keys and the table rewrites each
// row by its key, one call per batch; DELETE and UPDATE of a table or a filtered table go the same way.
TEST(RewriteTermTest, WritesOverSelections) {
  rows_cluster_t cluster;
  const std::string id_is_2 = R"js([39, [[15, ["rows"]], [69, [[2, [1]], [17, [[31, [[10, [1]], "id"]], 2]]]]]])js";
  const std::vector<case_t> cases = {
      {R"js([1, [53, [[15, ["rows"]], {"u": true}]]])js", ok(counters(0, 0, 3, 0))},
      {R"js([1, [55, [[15, ["rows"]], [69, [[2, [1]], [35, [[10, [1]], {"u": false}]]]]]]])js",
       ok(counters(0, 0, 3, 0))},
      {"[1, [54, [" + id_is_2 + "]]]", ok(counters(1, 0, 0, 0))},
      {R"js([1, [54, [[15, ["rows"]]], {"return_changes": true}]])js",
       ok(counters(
           2, 0, 0, 0,
           R"js(,"changes":[{"new_val":null,"old_val":{"id":1,"u":false,"v":"r1"}},{"new_val":null,"old_val":{"id":3,"u":false,"v":"r3"}}])js"))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    SKIP_UNLESS_COMPILED(cache, R"js([35, [{}, {}]])js");
    expect_answers(cache, cases);
  });
  if (IsSkipped())
    return;
  EXPECT_TRUE(cluster.rows->rows.empty());
  EXPECT_TRUE(cluster.rows->insert_writes.empty());
  std::vector<std::string> keys;
  for (const std::vector<ql::datum_t> &batch : cluster.rows->replace_writes) {
    keys.push_back(to_json(ql::datum_t(std::vector<ql::datum_t>(batch), ql::configured_limits_t::unlimited)));
  }
  EXPECT_EQ((std::vector<std::string>{"[1,2,3]", "[1,2,3]", "[2]", "[1,3]"}), keys);
}

// WITH_FIELDS keeps the elements that have every field (null counts as missing) and plucks those fields; its
// optional arguments go to HAS_FIELDS.
TEST(RewriteTermTest, WithFields) {
  const std::string docs = R"js([2, [{"a": 1, "b": 2, "c": 3}, {"b": 3}, {"a": null, "b": 1}, {"a": 0, "b": 0}]])js";
  const std::vector<case_t> cases = {
      {"[1, [96, [" + docs + R"js(, "a"]]])js", ok(R"js([{"a":1},{"a":0}])js")},
      {"[1, [96, [" + docs + R"js(, "a", "b"]]])js", ok(R"js([{"a":1,"b":2},{"a":0,"b":0}])js")},
      // No field at all: every element has them all, and nothing of it is kept.
      {"[1, [96, [" + docs + R"js(]]])js", ok("[{},{},{},{}]")},
      {"[1, [96, [" + docs + R"js(, "a"], {"x": 1}]])js",
       refused("Unrecognized optional argument `x`.", R"js(["x"])js")},
  };
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    SKIP_UNLESS_COMPILED(cache, R"js([32, [{}, "a"]])js");
    expect_answers(cache, cases);
  });
}

// The expansions into SLICE, FILTER over CONTAINS, and the outer join's matches counted and coerced to an array.
TEST(RewriteTermTest, SkipDifferenceOuterJoin) {
  const std::string equal = "[69, [[2, [1, 2]], [17, [[10, [1]], [10, [2]]]]]]";
  const std::vector<std::pair<const char *, std::vector<case_t>>> groups = {
      {"[30, [[2, [1]], 0]]",
       {
           {"[1, [70, [[2, [1, 2, 3]], 0]]]", ok("[1,2,3]")},
           {"[1, [70, [[2, [1, 2, 3]], 2]]]", ok("[3]")},
           {"[1, [70, [[2, [1, 2, 3]], 5]]]", ok("[]")},
       }},
      {"[93, [[2, [1]], 1]]",
       {
           {"[1, [95, [[2, [1, 2, 2, 3]], [2, [2]]]]]", ok("[1,3]")},
           {"[1, [95, [[2, [1, 2]], [2, []]]]]", ok("[1,2]")},
       }},
      {R"js([51, [[2, []], "ARRAY"]])js",
       {
           {"[1, [49, [[2, [1, 2]], [2, [2, 3, 2]], " + equal + "]]]",
            ok(R"js([{"left":1},{"left":2,"right":2},{"left":2,"right":2}])js")},
           {"[1, [49, [[2, [1]], [2, []], " + equal + "]]]", ok(R"js([{"left":1}])js")},
       }},
  };
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    size_t missing = 0;
    for (const auto &[probe, cases] : groups) {
      if (compiles(cache, probe)) {
        expect_answers(cache, cases);
      } else {
        ++missing;
      }
    }
    if (missing != 0)
      GTEST_SKIP() << "the server cannot compile " << missing << " of the terms yet";
  });
}

}  // namespace rewrite_test
}  // namespace
