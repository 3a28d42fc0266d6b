// Tests of the GROUP term through the query path: the group keys made of the functions' results and of the index
// value a row was read under, `multi`, the refusals (nothing to group by, an index on what is not a table, a grouped
// stream grouped again), the order its arguments are evaluated in and the limits of grouped data read whole.
#include "query/terms/group.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"

namespace {
namespace group_test {

using namespace test_support;

// Grouped data as the client gets it: the (key, rows) pairs in key order.
std::string grouped(const std::string &pairs) {
  return R"js({"$quql_type$":"GROUPED_DATA","data":[)js" + pairs + "]}";
}

// function(x) { return x % 2; }, function(x) { return x; }, function(x) { return x.keys(); }
const char *const parity = R"js([69, [[2, [1]], [28, [[10, [1]], 2]]]])js";
const char *const identity = R"js([69, [[2, [1]], [10, [1]]]])js";
const char *const keys_of = R"js([69, [[2, [1]], [94, [[10, [1]]]]]])js";
const char *const numbers = "[2, [1, 2, 3, 4, 5]]";

std::string group_of(const std::string &args, const std::string &optargs = "") {
  return "[144, [" + args + "]" + (optargs.empty() ? "" : ", " + optargs) + "]";
}

std::string term_of(int type, const std::string &arguments) {
  return "[" + std::to_string(type) + ", [" + arguments + "]]";
}

std::string args(std::initializer_list<std::string> list) {
  std::string out;
  for (const std::string &arg : list) out += (out.empty() ? "" : ", ") + arg;
  return out;
}

TEST(GroupTermTest, KeysAreTheFunctionsResults) {
  const std::vector<case_t> cases = {
      atom_case(group_of(args({numbers, parity})), grouped("[0,[2,4]],[1,[1,3,5]]")),
      // Several functions: the key is the array of their results, in argument order.
      atom_case(group_of(args({numbers, parity, identity})),
                grouped("[[0,2],[2]],[[0,4],[4]],[[1,1],[1]],[[1,3],[3]],[[1,5],[5]]")),
      atom_case(group_of(args({numbers, identity, parity})),
                grouped("[[1,1],[1]],[[2,0],[2]],[[3,1],[3]],[[4,0],[4]],[[5,1],[5]]")),
      // Rows of one key keep their order.
      atom_case(group_of(args({R"js([2, [{"b":1}, {"a":2}, {"b":3}]])js", keys_of})),
                grouped(R"js([["a"],[{"a":2}]],[["b"],[{"b":1},{"b":3}]])js")),
      // What comes after works within each group.
      atom_case(term_of(43, group_of(args({numbers, parity}))), grouped("[0,2],[1,3]")),
      atom_case(term_of(43, term_of(38, group_of(args({numbers, parity})) + ", " + parity)), grouped("[0,2],[1,3]")),
      atom_case(term_of(38, group_of(args({numbers, parity})) + ", " + parity), grouped("[0,[0,0]],[1,[1,1,1]]")),
      // An empty sequence has no groups.
      atom_case(group_of(args({"[2, []]", parity})), grouped("")),
  };
  expect_answers(cases);
}

TEST(GroupTermTest, MultiPutsARowInTheGroupOfEachElement) {
  const std::string tagged = args({"[2, [[2, [1, 2]], [2, [2]], 3]]", identity});
  const std::string by_element = grouped("[1,[[1,2]]],[2,[[1,2],[2]]],[3,[3]]");
  const std::string by_array = grouped("[[1,2],[[1,2]]],[[2],[[2]]],[3,[3]]");
  const std::vector<case_t> cases = {
      atom_case(group_of(tagged), by_array),
      // Only false and null are false.
      atom_case(group_of(tagged, R"js({"multi": null})js"), by_array),
      atom_case(group_of(tagged, R"js({"multi": false})js"), by_array),
      atom_case(group_of(tagged, R"js({"multi": true})js"), by_element),
      atom_case(group_of(tagged, R"js({"multi": 0})js"), by_element),
      atom_case(group_of(tagged, R"js({"multi": "no"})js"), by_element),
      // The query's own option counts too.
      atom_case(group_of(tagged), by_element, R"js({"multi": true})js"),
  };
  expect_answers(cases);
}

TEST(GroupTermTest, RefusalsAndTheirPositions) {
  const std::vector<case_t> cases = {
      runtime_error_case(group_of(numbers), "Cannot group by nothing.", "QUERY_LOGIC", "[]"),
      // Grouping a grouped stream, at the stream as the first grouping left it.
      runtime_error_case(group_of(args({group_of(args({numbers, parity})), identity})),
                         "Cannot call `group` on the output of `group` (did you mean to `ungroup`?).", "QUERY_LOGIC",
                         "[0]"),
      // An index needs a table.
      runtime_error_case(group_of(numbers, R"js({"index": "a"})js"),
                         "Expected type TABLE but found DATUM:\n[\n\t1,\n\t2,\n\t3,\n\t4,\n\t5\n]", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(group_of(numbers, R"js({"index": 5})js"), "Expected type STRING but found NUMBER.",
                         "QUERY_LOGIC", R"js(["index"])js"),
      // The functions are evaluated before the index.
      runtime_error_case(group_of(args({numbers, R"js([12, ["f"]])js"}), R"js({"index": 5})js"), "f", "USER",
                         "[1]"),
      // A function failing on a row when the grouped stream is read.
      runtime_error_case(group_of(args({R"js([2, [1, "x"]])js", parity})), "Expected type NUMBER but found STRING.",
                         "QUERY_LOGIC", "[1,1,0]"),
      compile_error_case("[144, []]", "Expected 1 or more arguments but found 0.", "[]"),
      compile_error_case(group_of(numbers, R"js({"order": true})js"), "Unrecognized optional argument `order`.",
                         R"js(["order"])js"),
  };
  expect_answers(cases);
}

TEST(GroupTermTest, GroupedDataReadWholeIsBoundedByTheArrayLimit) {
  const char *const limit = R"js({"array_limit": 3})js";
  const std::vector<case_t> cases = {
      // The rows of all groups together.
      atom_case(group_of(args({"[173, [3]]", parity})), grouped("[0,[0,2]],[1,[1]]"), limit),
      runtime_error_case(group_of(args({"[173, [4]]", parity})),
                         "Grouped data over size limit `3`.  Try putting a reduction (like `.reduce` or `.count`) on "
                         "the end.",
                         "RESOURCE_LIMIT", "[]", limit),
      atom_case(group_of(args({"[173, [3]]", identity})), grouped("[0,[0]],[1,[1]],[2,[2]]"), limit),
      runtime_error_case(group_of(args({"[173, [4]]", identity})), "Too many groups (> 3).", "RESOURCE_LIMIT", "[]",
                         limit),
  };
  expect_answers(cases);
}

// A cluster whose "test.t" has rows 1 to 4, all but the last with a value in the index "g".
struct grouping_cluster_t : public index_cluster_t {
  grouping_cluster_t()
      : index_cluster_t({R"js({"id": 1, "g": "b"})js", R"js({"id": 2, "g": "a", "x": 0})js",
                         R"js({"id": 3, "g": "b", "x": 1})js", R"js({"id": 4})js"}) {}
};

TEST(GroupTermTest, ByAnIndex) {
  grouping_cluster_t cluster;
  const std::string table = R"js([15, ["t"]])js";
  const std::vector<case_t> cases = {
      // A secondary index, read in order: the value each row was found under (a row without one is not in it).
      atom_case(group_of(table, R"js({"index": "g"})js"),
                grouped(R"js(["a",[{"g":"a","id":2,"x":0}]],["b",[{"g":"b","id":1},{"g":"b","id":3,"x":1}]])js")),
      // The functions' results come first, the index value last.
      atom_case(group_of(args({table, keys_of}), R"js({"index": "g"})js"),
                grouped(R"js([[["g","id"],"b"],[{"g":"b","id":1}]],[[["g","id","x"],"a"],[{"g":"a","id":2,"x":0}]],)js"
                        R"js([[["g","id","x"],"b"],[{"g":"b","id":3,"x":1}]])js")),
      // The primary key is no index to read in order: its value is the row's key field, taken with the field
      // getter.
      atom_case(group_of(table, R"js({"index": "id"})js"),
                grouped(R"js([1,[{"g":"b","id":1}]],[2,[{"g":"a","id":2,"x":0}]],[3,[{"g":"b","id":3,"x":1}]],)js"
                        R"js([4,[{"id":4}]])js")),
      // A selection of the table is no table.
      runtime_error_case(group_of(R"js([78, [[15, ["t"]], 1]])js", R"js({"index": "id"})js"),
                         "Expected type TABLE but found SELECTION:\nSELECTION ON table(t)", "QUERY_LOGIC", "[0]"),
      runtime_error_case(group_of(R"js([39, [[15, ["t"]], true]])js", R"js({"index": "g"})js"),
                         "Expected type TABLE but found SELECTION:\nSELECTION ON table(t)", "QUERY_LOGIC", "[0]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // A secondary index is read in ascending order over every value; grouping by the primary key reads the table
  // by its key, and the last reads are the selections'.
  ASSERT_EQ(5u, cluster.t->index_reads.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ("g", cluster.t->index_reads[i].index_name);
    EXPECT_EQ(sorting_t::ASCENDING, cluster.t->index_reads[i].sorting);
    EXPECT_EQ("(r.minval,r.maxval)", cluster.t->index_reads[i].range);
  }
  EXPECT_EQ("id", cluster.t->index_reads[2].index_name);
}

}  // namespace group_test
}  // namespace
