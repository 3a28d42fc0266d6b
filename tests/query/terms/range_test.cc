// Tests of the range terms through the query path: BETWEEN's slices of a table's primary and secondary indexes with
// open and closed ends and null bounds of either form, after an ordering on an index, its refusals and the order of
// its checks; r.minval and r.maxval
// against every other value; RANGE's integers, its endless form and its integer checks.
#include "query/terms/range.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"

namespace {
namespace range_test {

using namespace test_support;

// A cluster whose "test.t" has rows 1 to 4 with the index field "g" (none on row 4).
struct slices_cluster_t : public index_cluster_t {
  slices_cluster_t()
      : index_cluster_t({R"js({"id": 1, "g": "b"})js", R"js({"id": 2, "g": "a"})js", R"js({"id": 3, "g": "c"})js",
                         R"js({"id": 4})js"}) {}
};

const char *const r1 = R"js({"g":"b","id":1})js";
const char *const r2 = R"js({"g":"a","id":2})js";
const char *const r3 = R"js({"g":"c","id":3})js";
const char *const r4 = R"js({"id":4})js";

std::string rows(std::initializer_list<const char *> list) {
  std::string out;
  for (const char *row : list) out += (out.empty() ? "" : ",") + std::string(row);
  return "[" + out + "]";
}

// t.between(lower, upper) of the term type (182 BETWEEN, 36 the older form).
std::string between(const std::string &lower, const std::string &upper, const std::string &optargs = "",
                    int type = 182, const std::string &table = R"js([15, ["t"]])js") {
  return "[" + std::to_string(type) + ", [" + table + ", " + lower + ", " + upper + "]" +
         (optargs.empty() ? "" : ", " + optargs) + "]";
}

const char *const minval = "[180, []]";
const char *const maxval = "[181, []]";
const char *const null_bound = "Cannot use `null` in BETWEEN, use `r.minval` or `r.maxval` to denote unboundedness.";

TEST(BetweenTermTest, SlicesOfThePrimaryIndex) {
  slices_cluster_t cluster;
  const std::vector<case_t> cases = {
      sequence_case(between(minval, maxval), rows({r1, r2, r3, r4})),
      // Closed start, open end by default.
      sequence_case(between("2", "4"), rows({r2, r3})),
      sequence_case(between("2", "4", R"js({"right_bound": "closed"})js"), rows({r2, r3, r4})),
      sequence_case(between("2", "4", R"js({"left_bound": "open"})js"), rows({r3})),
      sequence_case(between("2", "4", R"js({"left_bound": "open", "right_bound": "open"})js"), rows({r3})),
      sequence_case(between("2", "2"), "[]"),
      sequence_case(between("2", "2", R"js({"right_bound": "closed"})js"), rows({r2})),
      sequence_case(between("3", "2", R"js({"right_bound": "closed"})js"), "[]"),
      // The query's own options count too.
      sequence_case(between("2", "4"), rows({r2, r3, r4}), R"js({"right_bound": "closed"})js"),
      // Bounds of other types: nothing between them.
      sequence_case(between(R"js("a")js", R"js("z")js"), "[]"),
      sequence_case(between(minval, "3"), rows({r1, r2})),
      sequence_case(between("3", maxval), rows({r3, r4})),
      // A null bound: refused by BETWEEN, the open end of its range by the older form.
      runtime_error_case(between("null", "3"), null_bound, "QUERY_LOGIC", "[]"),
      runtime_error_case(between("2", "null"), null_bound, "QUERY_LOGIC", "[]"),
      sequence_case(between("null", "3", "", 36), rows({r1, r2})),
      sequence_case(between("2", "null", "", 36), rows({r2, r3, r4})),
      sequence_case(between("null", "null", "", 36), rows({r1, r2, r3, r4})),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Each read of the primary index is bounded as asked, unordered.
  ASSERT_EQ(15u, cluster.t->index_reads.size());
  const std::vector<std::string> ranges = {"[r.minval,r.maxval)", "[2,4)", "[2,4]", "(2,4)"};
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ("id", cluster.t->index_reads[i].index_name);
    EXPECT_EQ(sorting_t::UNORDERED, cluster.t->index_reads[i].sorting);
    EXPECT_EQ(ranges[i], cluster.t->index_reads[i].range) << i;
  }
  EXPECT_EQ("[r.minval,3)", cluster.t->index_reads[12].range);
  EXPECT_EQ("[2,r.maxval)", cluster.t->index_reads[13].range);
}

TEST(BetweenTermTest, SlicesOfASecondaryIndex) {
  slices_cluster_t cluster;
  const std::vector<case_t> cases = {
      sequence_case(between(R"js("a")js", R"js("b")js", R"js({"index": "g"})js"), rows({r2})),
      // A row without a value is in no range of the index.
      sequence_case(between(minval, maxval, R"js({"index": "g"})js"), rows({r2, r1, r3})),
      sequence_case(between(R"js("b")js", maxval, R"js({"index": "g", "left_bound": "open"})js"), rows({r3})),
      // The primary key named as the index.
      sequence_case(between("1", "3", R"js({"index": "id"})js"), rows({r1, r2})),
      // After an ordering on an index: that index, in that order.
      sequence_case(between(R"js("a")js", R"js("c")js", "", 182, R"js([41, [[15, ["t"]]], {"index": "g"}])js"),
                    rows({r2, r1})),
      sequence_case(between(R"js("a")js", maxval, "", 182, R"js([41, [[15, ["t"]]], {"index": [74, ["g"]]}])js"),
                    rows({r3, r1, r2})),
      runtime_error_case(between("1", "3", R"js({"index": "id"})js", 182, R"js([41, [[15, ["t"]]], {"index": "g"}])js"),
                         "Cannot call BETWEEN on index `id` after ordering on index `g`.", "QUERY_LOGIC", "[0,0]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  ASSERT_EQ(6u, cluster.t->index_reads.size());
  EXPECT_EQ("g", cluster.t->index_reads[0].index_name);
  EXPECT_EQ("[\"a\",\"b\")", cluster.t->index_reads[0].range);
  EXPECT_EQ("(\"b\",r.maxval)", cluster.t->index_reads[2].range);
  EXPECT_EQ("id", cluster.t->index_reads[3].index_name);
  EXPECT_EQ("g", cluster.t->index_reads[4].index_name);
  EXPECT_EQ(sorting_t::ASCENDING, cluster.t->index_reads[4].sorting);
  EXPECT_EQ("[\"a\",\"c\")", cluster.t->index_reads[4].range);
  EXPECT_EQ(sorting_t::DESCENDING, cluster.t->index_reads[5].sorting);
}

TEST(BetweenTermTest, RefusalsInTheOrderOfTheChecks) {
  slices_cluster_t cluster;
  const std::vector<case_t> cases = {
      // Refused by the slice, at the table it was made of.
      runtime_error_case(between("1", "3", "", 182, between("1", "2")),
                         "Cannot perform multiple BETWEENs on the same table.", "QUERY_LOGIC", "[0,0]"),
      runtime_error_case(between("1", "3", "", 182, "[2, [1, 2]]"),
                         "Expected type TABLE_SLICE but found DATUM:\n[\n\t1,\n\t2\n]", "QUERY_LOGIC", "[0]"),
      runtime_error_case(between("1", "3", R"js({"left_bound": "half"})js"),
                         "Expected `open` or `closed` for optarg `left_bound` (got `\"half\"`).", "QUERY_LOGIC", "[]"),
      runtime_error_case(between("1", "3", R"js({"right_bound": 1})js"), "Expected type STRING but found NUMBER.",
                         "QUERY_LOGIC", R"js(["right_bound"])js"),
      runtime_error_case(between("1", "3", R"js({"index": 1})js"), "Expected type STRING but found NUMBER.",
                         "QUERY_LOGIC", R"js(["index"])js"),
      // The ends before the bounds, the lower bound before the upper one, both before the index.
      runtime_error_case(between("null", "3", R"js({"left_bound": "half"})js"),
                         "Expected `open` or `closed` for optarg `left_bound` (got `\"half\"`).", "QUERY_LOGIC", "[]"),
      runtime_error_case(between("null", R"js([12, ["upper"]])js"), null_bound, "QUERY_LOGIC", "[]"),
      runtime_error_case(between(R"js([12, ["lower"]])js", "null"), "lower", "USER", "[1]"),
      runtime_error_case(between("null", "3", R"js({"index": 1})js"), null_bound, "QUERY_LOGIC", "[]"),
      runtime_error_case(between(R"js([12, ["lower"]])js", "3", "", 182, R"js([12, ["table"]])js"), "table", "USER",
                         "[0]"),
      compile_error_case(R"js([182, [[15, ["t"]], 1]])js", "Expected 3 arguments but found 2.", "[]"),
      compile_error_case(between("1", "3", R"js({"ordered": true})js"), "Unrecognized optional argument `ordered`.",
                         R"js(["ordered"])js"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_TRUE(cluster.t->index_reads.empty());
}

TEST(MinvalMaxvalTermTest, BelowAndAboveEveryValue) {
  std::vector<case_t> cases;
  for (const char *value : {"null", "false", "-1e300", R"js("")js", "[2, []]", "[2, [[2, []]]]", "{}",
                            R"js({"a": [2, [1]]})js"}) {
    // r.minval < value < r.maxval, and neither equals it.
    cases.push_back(atom_case(std::string("[19, [") + minval + ", " + value + ", " + maxval + "]]", "true"));
    cases.push_back(atom_case(std::string("[17, [") + minval + ", " + value + "]]", "false"));
    cases.push_back(atom_case(std::string("[17, [") + maxval + ", " + value + "]]", "false"));
  }
  cases.push_back(atom_case(std::string("[17, [") + minval + ", " + minval + "]]", "true"));
  cases.push_back(atom_case(std::string("[19, [") + minval + ", " + maxval + "]]", "true"));
  cases.push_back(compile_error_case("[180, [1]]", "Expected 0 arguments but found 1.", "[]"));
  expect_answers(cases);
}

TEST(RangeTermTest, ConsecutiveIntegers) {
  const std::vector<case_t> cases = {
      sequence_case("[173, [4]]", "[0,1,2,3]"),
      sequence_case("[173, [2, 5]]", "[2,3,4]"),
      sequence_case("[173, [-2, 1]]", "[-2,-1,0]"),
      sequence_case("[173, [5, 2]]", "[]"),
      sequence_case("[173, [3, 3]]", "[]"),
      sequence_case("[173, [0]]", "[]"),
      sequence_case("[173, [-3]]", "[]"),
      // Integral floating-point numbers are integers.
      sequence_case("[173, [2.0]]", "[0,1]"),
      runtime_error_case("[173, [1.5]]", "Number not an integer: 1.5", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[173, [\"5\"]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[173, [1, null]]", "Expected type NUMBER but found NULL.", "NON_EXISTENCE", "[1]"),
      // The start is read before the end.
      runtime_error_case("[173, [[12, [\"start\"]], [12, [\"end\"]]]]", "start", "USER", "[0]"),
      compile_error_case("[173, [1, 2, 3]]", "Expected between 0 and 2 arguments but found 3.", "[]"),
  };
  expect_answers(cases);
}

// The first batch is the smaller one of every stream's start.
TEST(RangeTermTest, AClientGetsItBatchByBatch) {
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    std::vector<answer_t> answers = {answer_query(cache, R"js([1, [173, [0, 25]], {"max_batch_rows": 10}])js")};
    for (int i = 0; i < 5 && answers.back().type == "SUCCESS_PARTIAL"; ++i) answers.push_back(continue_query(cache));
    std::vector<std::string> got;
    for (const answer_t &a : answers) got.push_back(a.type + " " + a.data);
    EXPECT_EQ((std::vector<std::string>{"SUCCESS_PARTIAL [0,1]", "SUCCESS_PARTIAL [2,3,4,5,6,7,8,9,10,11]",
                                        "SUCCESS_PARTIAL [12,13,14,15,16,17,18,19,20,21]",
                                        "SUCCESS_SEQUENCE [22,23,24]"}),
              got);
  });
}

TEST(RangeTermTest, WithoutEndItIsEndless) {
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    // A client gets batch after batch, never the end.
    const answer_t first = answer_query(cache, "[1, [173, []]]");
    EXPECT_EQ("SUCCESS_PARTIAL", first.type);
    EXPECT_EQ(0u, first.data.rfind("[0,1,2,3,", 0)) << first.data;
  });
  // Read whole (here grouped) it is refused, at the term that last added to the stream.
  expect_answers({runtime_error_case("[144, [[173, []], [69, [[2, [1]], [10, [1]]]]]]",
                                     "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, "
                                     "etc.) or coerce it to an array.",
                                     "QUERY_LOGIC", "[]")});
}

}  // namespace range_test
}  // namespace
