// Tests of the sequence combining terms through the query path: UNION with each form of `interleave` (absent, true,
// false, an ordering, an array of orderings) and its refusals, EQ_JOIN on the primary key and on a secondary index,
// in the left side's order or not, and ZIP of its pairs.
#include "query/terms/combine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"

namespace {
namespace combine_test {

using namespace test_support;

// function(x) { return x; }, function(x) { return x % 2; }, function(x) { return 1; }
const char *const identity = R"js([69, [[2, [1]], [10, [1]]]])js";
const char *const parity = R"js([69, [[2, [1]], [28, [[10, [1]], 2]]]])js";
const char *const one = R"js([69, [[2, [1]], 1]])js";

std::string term(int type, const std::string &args, const std::string &optargs = "") {
  return "[" + std::to_string(type) + ", [" + args + "]" + (optargs.empty() ? "" : ", " + optargs) + "]";
}
std::string union_of(const std::string &args, const std::string &optargs = "") { return term(44, args, optargs); }

// The rows of an answer (an array as one datum, or a stream's batch) in ascending order.
std::string sorted_rows(const answer_t &answer) {
  std::vector<ql::datum_t> rows;
  ql::datum_t data = parse_json(answer.data);
  if (answer.type == "SUCCESS_ATOM") data = data.get(0);
  for (size_t i = 0; i < data.arr_size(); ++i) rows.push_back(data.get(i));
  std::sort(rows.begin(), rows.end());
  return to_json(ql::datum_t(std::move(rows), ql::configured_limits_t::unlimited));
}

TEST(UnionTermTest, InputsOneAfterTheOtherOrMerged) {
  const std::vector<case_t> cases = {
      atom_case(union_of(""), "[]"),
      atom_case(union_of("[2, [1, 2]]"), "[1,2]"),
      // Each input read to its end before the next.
      atom_case(union_of("[2, [3, 1]], [2, []], [2, [2]]", R"js({"interleave": false})js"), "[3,1,2]"),
      // Inputs in the order, merged in it.
      atom_case(union_of("[2, [1, 3, 5]], [2, [2, 4]]", std::string(R"js({"interleave": )js") + identity + "}"),
                "[1,2,3,4,5]"),
      atom_case(union_of("[2, [1, 3, 5]], [2, [2, 4]]", std::string(R"js({"interleave": [2, [)js") + identity + "]]}"),
                "[1,2,3,4,5]"),
      // Several orderings: the first decides, the next breaks its ties.
      atom_case(union_of("[2, [2, 1, 3]], [2, [4, 5]]",
                         std::string(R"js({"interleave": [2, [)js") + parity + ", " + identity + "]]}"),
                "[2,4,1,3,5]"),
      // Descending orderings.
      atom_case(union_of("[2, [5, 3, 1]], [2, [4, 2]]", std::string(R"js({"interleave": [74, [)js") + identity + "]]}"),
                "[5,4,3,2,1]"),
      atom_case(union_of("[2, [1, 3, 2]], [2, [5, 4]]",
                         std::string(R"js({"interleave": [2, [[74, [)js") + parity + "]], [73, [" + identity + "]]]]}"),
                "[1,3,5,2,4]"),
      // With an input that is no array the union is a stream.
      sequence_case(union_of("[173, [2]], [2, [5]]", R"js({"interleave": false})js"), "[0,1,5]"),
  };
  expect_answers(cases);

  // Without `interleave`, or with true, the rows of every input in an order of their arrival.
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    for (const char *optargs : {"", R"js(, {"interleave": true})js"}) {
      const answer_t a =
          answer_query(cache, "[1, [44, [[2, [3, 1]], [2, [0, 1]], [2, [2]]]" + std::string(optargs) + "]]");
      EXPECT_EQ("SUCCESS_ATOM", a.type) << a.data;
      EXPECT_EQ("[0,1,1,2,3]", sorted_rows(a)) << optargs;
    }
  });
}

TEST(UnionTermTest, Refusals) {
  const std::string unordered = std::string(R"js({"interleave": )js") + identity + "}";
  const std::vector<case_t> cases = {
      runtime_error_case(union_of("[2, [3, 1]], [2, [2]]", unordered),
                         "The streams given as arguments are not ordered by given ordering.", "QUERY_LOGIC", "[]"),
      runtime_error_case(union_of("[2, [1]]", R"js({"interleave": [69, [[2, [1]], [151, []]]]})js"),
                         "Sorting by a non-deterministic function is not supported.", "QUERY_LOGIC", "[]"),
      runtime_error_case(union_of("[2, [1]]", R"js({"interleave": [2, [[154, [[2, [1]]]]]]})js"),
                         "r.args is not supported in an order_by or union command yet.", "QUERY_LOGIC", "[]"),
      // An endless input is merged only batch by batch for a client; the error points at the term that last
      // added to the stream.
      runtime_error_case(term(144, union_of("[173, []], [2, [1]]", unordered) + ", " + identity),
                         "Cannot use an infinite stream with an ordered `union`.", "QUERY_LOGIC", "[]"),
      runtime_error_case(union_of("[2, [1]], 5"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      // The inputs are evaluated before the orderings.
      runtime_error_case(union_of("[2, [1]], [12, [\"input\"]]", R"js({"interleave": [12, ["order"]]})js"), "input",
                         "USER", "[1]"),
      compile_error_case(union_of("[2, [1]]", R"js({"index": "a"})js"), "Unrecognized optional argument `index`.",
                         R"js(["index"])js"),
  };
  expect_answers(cases);
}

// A cluster whose "test.t" has rows 1 to 4 with the index field "g" (none on row 4).
struct join_cluster_t : public index_cluster_t {
  join_cluster_t()
      : index_cluster_t({R"js({"id": 1, "g": "b"})js", R"js({"id": 2, "g": "a"})js", R"js({"id": 3, "g": "b"})js",
                         R"js({"id": 4})js"}) {}
};

const char *const table = R"js([15, ["t"]])js";
std::string eq_join(const std::string &left, const std::string &key, const std::string &optargs = "") {
  return term(50, left + ", " + key + ", " + table, optargs);
}

TEST(EqJoinTermTest, RowsPairedWithTheirMatches) {
  join_cluster_t cluster;
  const char *const ordered = R"js({"ordered": true})js";
  const std::vector<case_t> cases = {
      // On the primary key, in the left side's order; a key without a match, or null, joins nothing.
      atom_case(eq_join("[2, [3, 9, null, 1]]", identity, ordered),
                R"js([{"left":3,"right":{"g":"b","id":3}},{"left":1,"right":{"g":"b","id":1}}])js"),
      // On a secondary index.
      atom_case(eq_join(R"js([2, ["z", "a"]])js", identity, R"js({"index": "g", "ordered": true})js"),
                R"js([{"left":"a","right":{"g":"a","id":2}}])js"),
      // Zipped: each pair merged, the right side's fields over the left's.
      atom_case(term(72, eq_join(R"js([2, [{"a": 1, "id": 0}]])js", one)), R"js([{"a":1,"g":"b","id":1}])js"),
      // Arguments of the wrong kind; the table is evaluated before the key.
      runtime_error_case(term(50, "[2, [1]], " + std::string(identity) + ", [2, [1]]"),
                         "Expected type TABLE but found DATUM:\n[\n\t1\n]", "QUERY_LOGIC", "[2]"),
      runtime_error_case(term(50, R"js([2, [1]], [12, ["key"]], [12, ["table"]])js"), "table", "USER", "[2]"),
      runtime_error_case(eq_join("5", identity), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      runtime_error_case(eq_join("[2, [1]]", identity, R"js({"index": 1})js"), "Expected type STRING but found NUMBER.",
                         "QUERY_LOGIC", "[]"),
      compile_error_case(term(50, "[2, [1]], " + std::string(identity)), "Expected 3 arguments but found 2.", "[]"),
      compile_error_case(eq_join("[2, [1]]", identity, R"js({"interleave": true})js"),
                         "Unrecognized optional argument `interleave`.", R"js(["interleave"])js"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    expect_answers(cache, cases);
    // Every match of a key, in no given order; without `ordered` the same pairs in no given order either.
    const answer_t by_index = answer_query(cache, start_query(eq_join(R"js([2, ["b"]])js", identity,
                                                                      R"js({"index": "g"})js")));
    EXPECT_EQ(R"js([{"left":"b","right":{"g":"b","id":1}},{"left":"b","right":{"g":"b","id":3}}])js",
              sorted_rows(by_index));
    const answer_t unordered = answer_query(cache, start_query(eq_join("[2, [3, 9, 1]]", identity)));
    EXPECT_EQ(R"js([{"left":1,"right":{"g":"b","id":1}},{"left":3,"right":{"g":"b","id":3}}])js",
              sorted_rows(unordered));
  });
  // Ordered, one lookup a left row (of no key for a null one); otherwise one for the whole batch; on the index
  // named.
  std::vector<std::string> lookups;
  for (const auto &read : cluster.t->index_reads) lookups.push_back(read.index_name + " " + read.range);
  EXPECT_EQ((std::vector<std::string>{"id [3,3]", "id [9,9]", "id [r.maxval,r.minval]", "id [1,1]", "g [\"z\",\"z\"]",
                                      "g [\"a\",\"a\"]", "id [1,1]", "g [\"b\",\"b\"]", "id [1,9]"}),
            lookups);
}

// Grouped data runs each term once per group; a grouped stream is read whole into grouped data by UNION and ZIP,
// while EQ_JOIN, which works within groups, cannot read its left side as a plain stream.
TEST(CombineTermsTest, WithinGroups) {
  join_cluster_t cluster;
  const std::string grouped_range = term(144, std::string("[173, [4]], ") + parity);
  const std::string grouped_data = union_of(grouped_range);
  const std::vector<case_t> cases = {
      atom_case(grouped_data, R"js({"$quql_type$":"GROUPED_DATA","data":[[0,[0,2]],[1,[1,3]]]})js"),
      atom_case(union_of(grouped_range + ", [2, [9]]"),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[0,[0,2,9]],[1,[1,3,9]]]})js"),
      atom_case(term(72, term(144, std::string(R"js([2, [{"left": {"a": 1}, "right": {"b": 2}}]])js") + ", " + one)),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,[{"a":1,"b":2}]]]})js"),
      atom_case(eq_join(grouped_data, identity, R"js({"ordered": true})js"),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[0,[{"left":2,"right":{"g":"a","id":2}}]],)js"
                R"js([1,[{"left":1,"right":{"g":"b","id":1}},{"left":3,"right":{"g":"b","id":3}}]]]})js"),
      runtime_error_case(eq_join(grouped_range, identity),
                         "Cannot treat the output of `group` as a stream (did you mean to `ungroup`?).", "QUERY_LOGIC",
                         "[0]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(ZipTermTest, MergesEachPair) {
  const std::vector<case_t> cases = {
      atom_case(term(72, R"js([2, [{"left": {"a": 1}, "right": {"b": 2}}, {"left": {"a": 1}, "right": {"a": 2}}]])js"),
                R"js([{"a":1,"b":2},{"a":2}])js"),
      // A row of an outer join without a match is its left side.
      atom_case(term(72, R"js([2, [{"left": {"a": 1}}]])js"), R"js([{"a":1}])js"),
      runtime_error_case(term(72, R"js([2, [{"right": {"a": 1}}]])js"),
                         "ZIP can only be called on the result of a join.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(72, "5"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case(term(72, "[2, []], [2, []]"), "Expected 1 argument but found 2.", "[]"),
  };
  expect_answers(cases);
}

}  // namespace combine_test
}  // namespace
