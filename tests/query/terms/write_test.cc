// Tests of the INSERT, REPLACE and FOR_EACH terms through the query path, over the memory tables of the fake
// cluster: what each hands the table (batches, generated keys and their flags, conflict mode, durability), the
// statistics it answers, the readers of its options with their exact errors, and the folding of many answers into
// one (sums, first strings, change arrays cut at the array size limit, the warnings that tell of it).
#include "query/terms/write.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"

namespace {
namespace write_test {

using namespace test_support;

// r.table("rows") and r.table("rows").get(key).
constexpr const char *ROWS = R"js([15, ["rows"]])js";
std::string get(const char *key) { return strprintf(R"js([16, [%s, %s]])js", ROWS, key); }

// The statistics of a write with the counters given and the others 0, then further fields (",..." or "").
std::string counters(int inserted, int deleted, int skipped, int replaced, int unchanged, int errors,
                     const std::string &more = "") {
  return to_json(parse_json(
      strprintf(R"js({"inserted":%d,"deleted":%d,"skipped":%d,"replaced":%d,"unchanged":%d,"errors":%d%s})js", inserted,
                deleted, skipped, replaced, unchanged, errors, more.c_str())));
}

answer_t ok(const std::string &object) { return {"SUCCESS_ATOM", "[" + object + "]", "", ""}; }
answer_t fails(const std::string &message, const char *type, const char *backtrace) {
  return {"RUNTIME_ERROR", "[" + to_json(ql::datum_t(message)) + "]", type, backtrace};
}
answer_t refused(const std::string &message, const char *backtrace) {
  return {"COMPILE_ERROR", "[" + to_json(ql::datum_t(message)) + "]", "QUERY_LOGIC", backtrace};
}

std::string insert_term(const std::string &docs, const std::string &optargs = "") {
  return strprintf(R"js([56, [%s, %s]%s])js", ROWS, docs.c_str(), optargs.c_str());
}
std::string insert(const std::string &docs, const std::string &optargs = "") {
  return start_query(insert_term(docs, optargs));
}

TEST(InsertTermTest, WritesAndConflicts) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {insert(R"js({"id": 4, "v": "r4"})js"), ok(counters(1, 0, 0, 0, 0, 0))},
      {insert(R"js([2, [{"id": 5}, {"id": 6}]])js"), ok(counters(2, 0, 0, 0, 0, 0))},
      // A stored key fails the row, not the write.
      {insert(R"js([2, [{"id": 1, "v": "x"}, {"id": 7}]])js"),
       ok(counters(
           1, 0, 0, 0, 0, 1,
           R"js(,"first_error":"Duplicate primary key `id`:\n{\n\t\"id\": 1,\n\t\"v\": \"r1\"\n}\n{\n\t\"id\": 1,\n\t\"v\": \"x\"\n}")js"))},
      {insert(R"js({"id": 1, "v": "x"})js", R"js(, {"conflict": "error"})js"),
       ok(counters(
           0, 0, 0, 0, 0, 1,
           R"js(,"first_error":"Duplicate primary key `id`:\n{\n\t\"id\": 1,\n\t\"v\": \"r1\"\n}\n{\n\t\"id\": 1,\n\t\"v\": \"x\"\n}")js"))},
      {insert(R"js({"id": 1, "w": 1})js", R"js(, {"conflict": "replace"})js"), ok(counters(0, 0, 0, 1, 0, 0))},
      {insert(R"js({"id": 2, "w": 2})js", R"js(, {"conflict": "update"})js"), ok(counters(0, 0, 0, 1, 0, 0))},
      // The function is given the key's name, the stored row and the new one.
      {insert(
           R"js({"id": 3, "v": "new"})js",
           R"js(, {"conflict": [69, [[2, [1, 2, 3]], {"id": 3, "k": [10, [1]], "old": [10, [2]], "new": [10, [3]]}]]})js"),
       ok(counters(0, 0, 0, 1, 0, 0))},
      // A function of no parameters is accepted too.
      {insert(R"js({"id": 4})js", R"js(, {"conflict": [69, [[2, []], {"id": 4, "none": true}]]})js"),
       ok(counters(0, 0, 0, 1, 0, 0))},
      // An empty sequence writes nothing and answers the six counters alone.
      {insert("[2, []]"), ok(counters(0, 0, 0, 0, 0, 0))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(R"js({"id":1,"w":1})js", to_json(cluster.rows->rows.at(ql::datum_t(1.0))));
  EXPECT_EQ(R"js({"id":2,"v":"r2","w":2})js", to_json(cluster.rows->rows.at(ql::datum_t(2.0))));
  EXPECT_EQ(R"js({"id":3,"k":"id","new":{"id":3,"v":"new"},"old":{"id":3,"v":"r3"}})js",
            to_json(cluster.rows->rows.at(ql::datum_t(3.0))));
  EXPECT_EQ(R"js({"id":4,"none":true})js", to_json(cluster.rows->rows.at(ql::datum_t(4.0))));
  EXPECT_EQ(8U, cluster.rows->insert_writes.size());
  EXPECT_EQ((std::vector<conflict_behavior_t>{conflict_behavior_t::ERROR, conflict_behavior_t::ERROR,
                                              conflict_behavior_t::ERROR, conflict_behavior_t::ERROR,
                                              conflict_behavior_t::REPLACE, conflict_behavior_t::UPDATE,
                                              conflict_behavior_t::FUNCTION, conflict_behavior_t::FUNCTION}),
            cluster.rows->insert_conflicts);
}

TEST(InsertTermTest, OptionErrors) {
  rows_cluster_t cluster;
  // Argument 1 fails if it is ever evaluated: every refusal here comes first.
  const std::string boom = R"js([12, ["boom"]])js";
  const std::vector<case_t> cases = {
      {insert(boom, R"js(, {"conflict": "ignore"})js"),
       fails("Conflict option `ignore` unrecognized (options are \"error\", \"replace\" and \"update\").",
             "QUERY_LOGIC", R"js(["conflict"])js")},
      {insert(boom, R"js(, {"conflict": "Replace"})js"),
       fails("Conflict option `Replace` unrecognized (options are \"error\", \"replace\" and \"update\").",
             "QUERY_LOGIC", R"js(["conflict"])js")},
      {insert(boom, R"js(, {"conflict": 1})js"),
       fails("Expected type STRING but found NUMBER.", "QUERY_LOGIC", R"js(["conflict"])js")},
      {insert(boom, R"js(, {"conflict": [69, [[2, [1, 2]], {"id": 1}]]})js"),
       fails("The conflict function passed to `insert` should expect 3 arguments.", "QUERY_LOGIC", "[]")},
      {insert(boom, R"js(, {"conflict": [69, [[2, [1, 2, 3, 4]], {"id": 1}]]})js"),
       fails("The conflict function passed to `insert` should expect 3 arguments.", "QUERY_LOGIC", "[]")},
      {insert(boom, R"js(, {"conflict": [69, [[2, [1, 2, 3]], {"id": 1, "r": [151, []]}]]})js"),
       fails("The conflict function passed to `insert` must be deterministic.", "QUERY_LOGIC", "[]")},
      {insert(boom, R"js(, {"durability": "medium"})js"),
       fails("Durability option `medium` unrecognized (options are \"hard\" and \"soft\").", "QUERY_LOGIC",
             R"js(["durability"])js")},
      {insert(boom, R"js(, {"durability": "HARD"})js"),
       fails("Durability option `HARD` unrecognized (options are \"hard\" and \"soft\").", "QUERY_LOGIC",
             R"js(["durability"])js")},
      {insert(boom, R"js(, {"durability": true})js"),
       fails("Expected type STRING but found BOOL.", "QUERY_LOGIC", R"js(["durability"])js")},
      {insert(boom, R"js(, {"return_vals": false})js"),
       fails("Error: encountered obsolete optarg `return_vals`.  Use `return_changes` instead.", "QUERY_LOGIC", "[]")},
      {insert(boom, R"js(, {"return_changes": "ALWAYS"})js"),
       fails("Invalid return_changes value `ALWAYS` (options are `true`, `false`, and `'always'`.)", "QUERY_LOGIC",
             "[]")},
      // Argument 1 is evaluated once the options are read.
      {insert(boom), fails("boom", "USER", "[1]")},
      // Argument 0 must be a table.
      {R"js([1, [56, [[2, [1]], {"id": 1}]]])js",
       fails("Expected type TABLE but found DATUM:\n[\n\t1\n]", "QUERY_LOGIC", "[0]")},
      // Documents are objects.
      {insert("5"), fails("Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]")},
      {insert("[2, [5]]"), fails("Expected type OBJECT but found NUMBER.", "QUERY_LOGIC", "[]")},
      // Counts and names are checked when the query is compiled.
      {R"js([1, [56, [[15, ["rows"]]]]])js", refused("Expected 2 arguments but found 1.", "[]")},
      {insert("{}", R"js(, {"non_atomic": true})js"),
       refused("Unrecognized optional argument `non_atomic`.", R"js(["non_atomic"])js")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_TRUE(cluster.rows->insert_writes.empty());
}

TEST(InsertTermTest, DurabilityAndReturnChanges) {
  rows_cluster_t cluster;
  const std::string change = R"js(,"changes":[{"new_val":{"id":4},"old_val":null}])js";
  const std::vector<case_t> cases = {
      {insert(R"js({"id": 4})js", R"js(, {"durability": "soft", "return_changes": true})js"),
       ok(counters(1, 0, 0, 0, 0, 0, change))},
      // Truthiness: 1 is true, null false.
      {insert(R"js({"id": 5})js", R"js(, {"durability": "hard", "return_changes": 1})js"),
       ok(counters(1, 0, 0, 0, 0, 0, R"js(,"changes":[{"new_val":{"id":5},"old_val":null}])js"))},
      {insert(R"js({"id": 6})js", R"js(, {"return_changes": null})js"), ok(counters(1, 0, 0, 0, 0, 0))},
      // "always" lists the rows that did not change too.
      {insert(R"js({"id": 1, "v": "r1"})js", R"js(, {"conflict": "replace", "return_changes": "always"})js"),
       ok(counters(0, 0, 0, 0, 1, 0, R"js(,"changes":[{"new_val":{"id":1,"v":"r1"},"old_val":{"id":1,"v":"r1"}}])js"))},
      {insert(R"js({"id": 1, "v": "r1"})js", R"js(, {"conflict": "replace", "return_changes": true})js"),
       ok(counters(0, 0, 0, 0, 1, 0, R"js(,"changes":[])js"))},
      // The query's global option is read when the term has none.
      {insert(R"js({"id": 7})js"), ok(counters(1, 0, 0, 0, 0, 0))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    expect_answers(cache, cases);
    expect_answers(cache, {{start_query(insert_term(R"js({"id": 8})js"), R"js({"durability": "soft"})js"),
                            ok(counters(1, 0, 0, 0, 0, 0))}});
  });
  EXPECT_EQ((std::vector<durability_choice_t>{durability_choice_t::SOFT, durability_choice_t::HARD,
                                              durability_choice_t::DEFAULT, durability_choice_t::DEFAULT,
                                              durability_choice_t::DEFAULT, durability_choice_t::DEFAULT,
                                              durability_choice_t::SOFT}),
            cluster.rows->write_durabilities);
}

// The one datum a query answers.
ql::datum_t answer_datum(ql::query_cache_t *cache, const std::string &query) {
  const answer_t a = answer_query(cache, query);
  EXPECT_EQ("SUCCESS_ATOM", a.type) << query << " " << a.data;
  const ql::datum_t data = parse_json(a.data);
  return data.arr_size() == 1 ? data.get(0) : ql::datum_t::null();
}

// Documents without their key get one, reported in order and stored with it; a key that is there, even null, is
// kept. The flags tell the table which keys were made.
TEST(InsertTermTest, GeneratedKeys) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    const ql::datum_t one = answer_datum(cache, insert(R"js({"v": "one"})js"));
    ASSERT_EQ(1U, one.get_field("generated_keys").arr_size());
    const ql::datum_t key = one.get_field("generated_keys").get(0);
    EXPECT_EQ(36U, key.as_str().size());
    EXPECT_EQ(R"js({"id":)js" + to_json(key) + R"js(,"v":"one"})js", to_json(cluster.rows->rows.at(key)));
    EXPECT_FALSE(one.get_field("warnings", ql::NOTHROW).has());

    const ql::datum_t mixed =
        answer_datum(cache, insert(R"js([2, [{"v": "a"}, {"id": 9}, {"id": null}, {"v": "b"}]])js"));
    ASSERT_EQ(2U, mixed.get_field("generated_keys").arr_size());
    EXPECT_EQ(R"js("a")js", to_json(cluster.rows->rows.at(mixed.get_field("generated_keys").get(0)).get_field("v")));
    EXPECT_EQ(R"js("b")js", to_json(cluster.rows->rows.at(mixed.get_field("generated_keys").get(1)).get_field("v")));
    // The null key fails its row at the table, which never sends it on.
    EXPECT_EQ(3, mixed.get_field("inserted").as_num());
    EXPECT_EQ(1, mixed.get_field("errors").as_num());

    // Keys present everywhere: no list at all.
    const ql::datum_t none = answer_datum(cache, insert(R"js([2, [{"id": 10}, {"id": null}]])js"));
    EXPECT_FALSE(none.get_field("generated_keys", ql::NOTHROW).has());
  });
  EXPECT_EQ((std::vector<std::vector<bool>>{{true}, {true, false, true}, {false}}), cluster.rows->insert_flags);
}

// r.range(1, 6).map(function(x) { return {"n": x}; }) inserted: past the array size limit keys are still made and
// written, but only the first ones are listed, and a warning tells how many there were.
TEST(InsertTermTest, GeneratedKeysPastTheLimit) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    const ql::datum_t result =
        answer_datum(cache, start_query(insert_term(R"js([38, [[173, [1, 6]], [69, [[2, [1]], {"n": [10, [1]]}]]]])js"),
                                        R"js({"array_limit": 3})js"));
    EXPECT_EQ(5, result.get_field("inserted").as_num());
    const ql::datum_t keys = result.get_field("generated_keys");
    ASSERT_EQ(3U, keys.arr_size());
    for (size_t i = 0; i < keys.arr_size(); ++i) {
      EXPECT_EQ(static_cast<double>(i + 1), cluster.rows->rows.at(keys.get(i)).get_field("n").as_num());
    }
    EXPECT_EQ(R"js(["Too many generated keys (5), array truncated to 3."])js", to_json(result.get_field("warnings")));
  });
  EXPECT_EQ(8U, cluster.rows->rows.size());
}

// With the changes cut too, both warnings stand in the one list.
TEST(InsertTermTest, GeneratedKeysAndChangesPastTheLimit) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    const ql::datum_t result =
        answer_datum(cache, start_query(insert_term(R"js([38, [[173, [1, 6]], [69, [[2, [1]], {"n": [10, [1]]}]]]])js",
                                                    R"js(, {"return_changes": true})js"),
                                        R"js({"array_limit": 3})js"));
    EXPECT_EQ(5, result.get_field("inserted").as_num());
    EXPECT_EQ(3U, result.get_field("changes").arr_size());
    EXPECT_EQ(3U, result.get_field("generated_keys").arr_size());
    EXPECT_EQ(R"js(["Too many changes, array truncated to 3.","Too many generated keys (5), array truncated to 3."])js",
              to_json(result.get_field("warnings")));
  });
}

// A sequence goes to the table one batch at a time, each batch in one call, under the query's batch options; so
// does a selection replaced through a function that is not deterministic.
TEST(WriteTermsTest, OneTableCallPerBatch) {
  rows_cluster_t cluster;
  // r.range(4, 11).map(function(x) { return {"id": x}; })
  const std::string docs = R"js([38, [[173, [4, 11]], [69, [[2, [1]], {"id": [10, [1]]}]]]])js";
  const std::string random_unchanged = R"js([69, [[2, [1]], [65, [[21, [[151, []], 2]], null, [10, [1]]]]]])js";
  const std::vector<case_t> cases = {
      {start_query(insert_term(docs), R"js({"max_batch_rows": 3})js"), ok(counters(7, 0, 0, 0, 0, 0))},
      {start_query(strprintf(R"js([55, [%s, %s], {"non_atomic": true}])js", ROWS, random_unchanged.c_str()),
                   R"js({"max_batch_rows": 4})js"),
       ok(counters(0, 0, 0, 0, 10, 0))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  std::vector<size_t> sizes;
  for (const std::vector<ql::datum_t> &batch : cluster.rows->insert_writes) sizes.push_back(batch.size());
  EXPECT_EQ((std::vector<size_t>{3, 3, 1, 4, 4, 2}), sizes);
}

std::string replace(const std::string &target, const std::string &func, const std::string &optargs = "") {
  return strprintf(R"js([1, [55, [%s, %s]%s]])js", target.c_str(), func.c_str(), optargs.c_str());
}

// A function of one parameter whose body reads a random number: never deterministic.
constexpr const char *RANDOM_ROW = R"js([69, [[2, [1]], {"id": 1, "r": [151, []]}]])js";

TEST(ReplaceTermTest, SingleSelection) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      // A value that is not a function is the new row.
      {replace(get("1"), R"js({"id": 1, "v": "n1"})js"), ok(counters(0, 0, 0, 1, 0, 0))},
      {replace(get("1"), R"js({"id": 1, "v": "n1"})js"), ok(counters(0, 0, 0, 0, 1, 0))},
      // The function is given the row.
      {replace(get("2"), R"js([69, [[2, [1]], {"id": 2, "was": [10, [1]]}]])js", R"js(, {"return_changes": true})js"),
       ok(counters(0, 0, 0, 1, 0, 0,
                   R"js(,"changes":[{"new_val":{"id":2,"was":{"id":2,"v":"r2"}},"old_val":{"id":2,"v":"r2"}}])js"))},
      // A missing row replaced by null is skipped; null for a stored row deletes it; a new row is inserted.
      {replace(get("9"), "null"), ok(counters(0, 0, 1, 0, 0, 0))},
      {replace(get("3"), "null", R"js(, {"durability": "soft"})js"), ok(counters(0, 1, 0, 0, 0, 0))},
      {replace(get("8"), R"js({"id": 8})js"), ok(counters(1, 0, 0, 0, 0, 0))},
      // A row that would lose its key fails alone.
      {replace(get("1"), R"js({"v": 1})js"),
       ok(counters(0, 0, 0, 0, 0, 1,
                   R"js(,"first_error":"Inserted object must have primary key `id`:\n{\n\t\"v\": 1\n}")js"))},
      // A function that is not deterministic is refused before anything is evaluated (the selection's own error
      // never comes first) and before any write, unless non_atomic is true.
      {replace(get("1"), RANDOM_ROW),
       fails("Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?", "QUERY_LOGIC",
             "[]")},
      {replace(get("1"), R"js([69, [[2, [1]], [65, [[21, [[151, []], 2]], [12, ["called"]], null]]]])js",
               R"js(, {"non_atomic": false})js"),
       fails("Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?", "QUERY_LOGIC",
             "[]")},
      {replace(R"js([12, ["zero"]])js", RANDOM_ROW),
       fails("Could not prove argument deterministic.  Maybe you want to use the non_atomic flag?", "QUERY_LOGIC",
             "[]")},
      {replace(R"js([12, ["zero"]])js", RANDOM_ROW, R"js(, {"non_atomic": true})js"), fails("zero", "USER", "[0]")},
      // The function is evaluated before the selection.
      {replace(R"js([12, ["zero"]])js", R"js([12, ["one"]])js"), fails("one", "USER", "[1]")},
      {replace(get("1"), RANDOM_ROW, R"js(, {"non_atomic": true})js"), ok(counters(0, 0, 0, 1, 0, 0))},
      {replace(get("1"), R"js([12, ["one"]])js"), fails("one", "USER", "[1]")},
      // The options' errors.
      {replace(get("1"), "null", R"js(, {"return_vals": true})js"),
       fails("Error: encountered obsolete optarg `return_vals`.  Use `return_changes` instead.", "QUERY_LOGIC", "[]")},
      {replace(get("1"), "null", R"js(, {"return_changes": "sometimes"})js"),
       fails("Invalid return_changes value `sometimes` (options are `true`, `false`, and `'always'`.)", "QUERY_LOGIC",
             "[]")},
      {replace(get("1"), "null", R"js(, {"durability": "firm"})js"),
       fails("Durability option `firm` unrecognized (options are \"hard\" and \"soft\").", "QUERY_LOGIC",
             R"js(["durability"])js")},
      {replace("5", "null"), fails("Expected type SELECTION but found DATUM:\n5", "QUERY_LOGIC", "[0]")},
      {replace(get("1"), "null", R"js(, {"conflict": "error"})js"),
       refused("Unrecognized optional argument `conflict`.", R"js(["conflict"])js")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(0U, cluster.rows->rows.count(ql::datum_t(3.0)));
  EXPECT_EQ(1U, cluster.rows->rows.count(ql::datum_t(8.0)));
}

// A table with a function that is not deterministic: the rows are read into the query, their keys taken from them,
// and the function's results written over them as the table's replace of such a function does, in one batch.
TEST(ReplaceTermTest, SelectionThroughTheQuery) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {replace(ROWS, R"js([69, [[2, [1]], [65, [[21, [[151, []], 2]], null, [10, [1]]]]]])js",
               R"js(, {"non_atomic": true})js"),
       ok(counters(0, 0, 0, 0, 3, 0))},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_TRUE(cluster.rows->replace_writes.empty());
  ASSERT_EQ(1U, cluster.rows->insert_writes.size());
  EXPECT_EQ(R"js([{"id":1,"v":"r1"},{"id":2,"v":"r2"},{"id":3,"v":"r3"}])js",
            to_json(ql::datum_t(std::vector<ql::datum_t>(cluster.rows->insert_writes[0]),
                                ql::configured_limits_t::unlimited)));
}

// The rows of a secondary index's read: a function that is not deterministic is given the rows read; one that is
// deterministic everywhere only the keys that the query's map of the index's entries gives (which needs the field
// terms on the server).
TEST(ReplaceTermTest, SelectionOfAnIndex) {
  index_cluster_t cluster({R"js({"id": 1, "g": "a"})js", R"js({"id": 2, "g": "b"})js", R"js({"id": 3, "g": "a"})js"});
  // r.table("t").get_all("a", {"index": "g"})
  const std::string of_a = R"js([78, [[15, ["t"]], "a"], {"index": "g"}])js";
  const std::vector<case_t> cases = {
      {replace(of_a, R"js([69, [[2, [1]], [65, [[21, [[151, []], 2]], null, [10, [1]]]]]])js",
               R"js(, {"non_atomic": true})js"),
       ok(counters(0, 0, 0, 0, 2, 0))},
  };
  bool keyed = false;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    expect_answers(cache, cases);
    keyed = answer_query(cache, start_query(R"js([31, [{"a": 1}, "a"]])js")).type == "SUCCESS_ATOM";
    if (keyed) {
      // A constant row: the first row takes it, the second would change its key and fails alone.
      const ql::datum_t result = answer_datum(cache, replace(of_a, R"js({"id": 1, "g": "c"})js"));
      EXPECT_EQ(1, result.get_field("replaced").as_num());
      EXPECT_EQ(1, result.get_field("errors").as_num());
      EXPECT_EQ(0U, result.get_field("first_error").as_str().to_std().find("Primary key `id` cannot be changed ("));
    }
  });
  ASSERT_EQ(1U, cluster.t->insert_writes.size());
  EXPECT_EQ(
      R"js([{"g":"a","id":1},{"g":"a","id":3}])js",
      to_json(ql::datum_t(std::vector<ql::datum_t>(cluster.t->insert_writes[0]), ql::configured_limits_t::unlimited)));
  if (!keyed)
    GTEST_SKIP() << "the server cannot read fields yet";
  ASSERT_EQ(1U, cluster.t->replace_writes.size());
  EXPECT_EQ("[1,3]", to_json(ql::datum_t(std::vector<ql::datum_t>(cluster.t->replace_writes[0]),
                                         ql::configured_limits_t::unlimited)));
}

std::string for_each(const std::string &seq, const std::string &func) {
  return strprintf(R"js([1, [68, [%s, %s]]])js", seq.c_str(), func.c_str());
}

TEST(ForEachTermTest, SumsTheWrites) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {for_each("[2, [4, 5]]", strprintf(R"js([69, [[2, [1]], [56, [%s, {"id": [10, [1]]}]]]])js", ROWS)),
       ok(counters(2, 0, 0, 0, 0, 0))},
      // An empty sequence gives an empty object.
      {for_each("[2, []]", "[69, [[2, [1]], 5]]"), ok("{}")},
      // Arrays of results are merged element by element; strings keep the first.
      {for_each("[2, [1]]",
                R"js([69, [[2, [1]], [2, [{"errors": 1, "first_error": "a"}, {"errors": 2, "first_error": "b"}]]]])js"),
       ok(R"js({"errors":3,"first_error":"a"})js")},
      {for_each("[2, [1, 2]]", R"js([69, [[2, [1]], {"n": [10, [1]], "s": [10, [1]]}]])js"),
       ok(R"js({"n":3,"s":3})js")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(1U, cluster.rows->rows.count(ql::datum_t(5.0)));
}

TEST(ForEachTermTest, ResultsThatAreNoWrites) {
  rows_cluster_t cluster;
  const char *const sentence = "FOR_EACH expects one or more basic write queries.";
  const std::vector<case_t> cases = {
      {for_each("[2, [1]]", "[69, [[2, [1]], 5]]"),
       fails(std::string(sentence) + "  Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[1,1]")},
      {for_each("[2, [1]]", R"js([69, [[2, [1]], [2, [{"a": 1}, 5]]]])js"),
       fails(std::string(sentence) + "  Expected type OBJECT but found NUMBER.", "QUERY_LOGIC", "[1,1]")},
      {for_each("[2, [1]]", R"js([69, [[2, [1]], [2, [{"a": 1}, {"a": "x"}]]]])js"),
       fails(std::string(sentence) + "  Cannot merge statistics `1` (type NUMBER) and `\"x\"` (type STRING).",
             "QUERY_LOGIC", "[1,1]")},
      {for_each("[2, [1]]", strprintf("[69, [[2, [1]], %s]]", ROWS)), fails(sentence, "QUERY_LOGIC", "[1,1]")},
      // The function's own errors pass unchanged.
      {for_each("[2, [1]]", R"js([69, [[2, [1]], [12, ["mine"]]]])js"), fails("mine", "USER", "[1,1]")},
      {for_each("5", "[69, [[2, [1]], 5]]"), fails("Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]")},
      {R"js([1, [68, [[2, []], 1], {"x": 1}]])js", refused("Unrecognized optional argument `x`.", R"js(["x"])js")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// Change arrays are joined up to the array size limit; the warning tells of the cut once.
TEST(ForEachTermTest, ChangesCutAtTheLimit) {
  rows_cluster_t cluster;
  const std::string term =
      R"js([68, [[2, [1, 2]], [69, [[2, [1]], [2, [{"changes": [2, [[10, [1]], 0]]}, {"changes": [2, [[10, [1]]]]}]]]]]])js";
  const std::vector<case_t> cases = {
      {start_query(term, R"js({"array_limit": 4})js"),
       ok(R"js({"changes":[1,0,1,2],"warnings":["Too many changes, array truncated to 4."]})js")},
      {start_query(term, R"js({"array_limit": 6})js"), ok(R"js({"changes":[1,0,1,2,0,2]})js")},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

}  // namespace write_test
}  // namespace
