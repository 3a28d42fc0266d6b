// Tests of ORDER_BY, ASC, DESC and DISTINCT through the query path: in-memory sorts (stable, missing keys first
// ascending and last descending, several orderings), their refusals and the array size limit; ordering by an index
// as a table slice the read follows (its direction from the ASC or DESC term around the index name, equal index
// values sorted by further orderings), the refusals of a second indexed ordering and of an index after BETWEEN on
// another; DISTINCT in datum order in memory and through an index on a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/table.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"
#include "query/val.hpp"

namespace {
namespace sort_test {

using namespace test_support;

std::string fn1(const std::string &body) { return "[69,[[2,[1]]," + body + "]]"; }
const std::string x = "[10,[1]]";
std::string mul(const std::string &a, const std::string &b) { return "[26,[" + a + "," + b + "]]"; }
std::string arr(const std::string &elements) { return "[2,[" + elements + "]]"; }
std::string asc(const std::string &a) { return "[73,[" + a + "]]"; }
std::string desc(const std::string &a) { return "[74,[" + a + "]]"; }
std::string order_by(const std::string &args, const std::string &optargs = "") {
  return "[41,[" + args + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}
std::string distinct(const std::string &arg, const std::string &optargs = "") {
  return "[42,[" + arg + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}
// The number of fields of an object: an ordering key with ties.
const std::string by_size = fn1("[43,[" + x + "]]");
// x * 1: missing (NON_EXISTENCE) for null.
const std::string by_number = fn1(mul(x, "1"));
const std::string by_self = fn1(x);

TEST(OrderByTermTest, InMemory) {
  const std::string objects = arr(R"js({"e":1,"f":1},{"a":1},{"b":1,"c":1},{"d":1})js");
  expect_answers({
      atom_case(order_by(arr("3,1,2") + "," + by_self), "[1,2,3]"),
      atom_case(order_by(arr("3,1,2") + "," + asc(by_self)), "[1,2,3]"),
      atom_case(order_by(arr("3,1,2") + "," + desc(by_self)), "[3,2,1]"),
      atom_case(order_by(arr("") + "," + by_self), "[]"),
      // A missing key sorts first ascending, last descending.
      atom_case(order_by(arr("2,null,1") + "," + by_number), "[null,1,2]"),
      atom_case(order_by(arr("2,null,1") + "," + desc(by_number)), "[2,1,null]"),
      // Equal keys keep their input order.
      atom_case(order_by(objects + "," + by_size), R"js([{"a":1},{"d":1},{"e":1,"f":1},{"b":1,"c":1}])js"),
      atom_case(order_by(objects + "," + desc(by_size)), R"js([{"e":1,"f":1},{"b":1,"c":1},{"a":1},{"d":1}])js"),
      // A later ordering breaks the ties of an earlier one.
      atom_case(order_by(objects + "," + by_size + "," + desc(by_self)),
                R"js([{"d":1},{"a":1},{"e":1,"f":1},{"b":1,"c":1}])js"),
      // A lazy sequence is read whole.
      atom_case(order_by("[173,[4]]," + desc(by_self)), "[3,2,1,0]"),
      // An empty sequence is answered as it is once something to order by is given, an index included.
      atom_case(order_by(arr(""), R"js({"index":"id"})js"), "[]"),
  });
}

TEST(SortTermsTest, OncePerGroup) {
  const std::string by_parity = "[144,[" + arr("1,2,3,4,5,3") + "," + fn1("[28,[" + x + ",2]]") + "]]";
  const std::string grouped = R"js({"$quql_type$":"GROUPED_DATA","data":)js";
  expect_answers({
      atom_case(order_by(by_parity + "," + desc(by_self)), grouped + "[[0,[4,2]],[1,[5,3,3,1]]]}"),
      atom_case(distinct(by_parity), grouped + "[[0,[2,4]],[1,[1,3,5]]]}"),
  });
}

TEST(OrderByTermTest, Refusals) {
  expect_answers({
      runtime_error_case(order_by(arr("")), "Must specify something to order by.", "QUERY_LOGIC", "[]"),
      runtime_error_case(order_by(arr("1,2")), "Must specify something to order by.", "QUERY_LOGIC", "[]"),
      runtime_error_case(order_by(arr("1") + "," + fn1("[151,[]]")),
                         "Sorting by a non-deterministic function is not supported.", "QUERY_LOGIC", "[]"),
      runtime_error_case(order_by(arr("1") + ",[154,[" + arr("\"a\"") + "]]"),
                         "r.args is not supported in an order_by or union command yet.", "QUERY_LOGIC", "[]"),
      runtime_error_case(order_by(arr("1"), R"js({"index":"id"})js"),
                         "Indexed order_by can only be performed on a TABLE or TABLE_SLICE.", "QUERY_LOGIC", "[]"),
      // A key function's failure other than a missing value is the query's.
      runtime_error_case(order_by(arr("1,\"a\"") + "," + by_number), "Expected type NUMBER but found STRING.",
                         "QUERY_LOGIC", "[1,1]"),
      runtime_error_case(order_by("5," + by_self), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case(order_by(""), "Expected 1 or more arguments but found 0.", "[]"),
      compile_error_case(order_by(arr("1") + "," + asc("1,2")), "Expected 1 argument but found 2.", "[1]"),
      compile_error_case(order_by(arr("1") + "," + by_self, R"js({"default":1})js"),
                         "Unrecognized optional argument `default`.", "[\"default\"]"),
  });
}

TEST(OrderByTermTest, ArraySizeLimit) {
  const std::string limit = R"js({"array_limit":3})js";
  expect_answers({
      atom_case(order_by("[173,[3]]," + desc(by_self)), "[2,1,0]", limit),
      runtime_error_case(order_by("[173,[4]]," + desc(by_self)), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         limit),
      atom_case(distinct("[38,[[173,[10]]," + fn1("[28,[" + x + ",3]]") + "]]"), "[0,1,2]", limit),
      runtime_error_case(distinct("[173,[4]]"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit),
  });
}

// "test.t" with rows 1 to 4; the index "v" holds each row's field v, "w" its field w.
struct sort_cluster_t : public index_cluster_t {
  sort_cluster_t()
      : index_cluster_t({R"js({"id":1,"v":"b","w":2})js", R"js({"id":2,"v":"a","w":1})js",
                         R"js({"id":3,"v":"b","w":1})js", R"js({"id":4,"v":"a","w":3})js"}) {}
};

const std::string table = R"js([15,[[14,["test"]],"t"]])js";
const std::string r1 = R"js({"id":1,"v":"b","w":2})js";
const std::string r2 = R"js({"id":2,"v":"a","w":1})js";
const std::string r3 = R"js({"id":3,"v":"b","w":1})js";
const std::string r4 = R"js({"id":4,"v":"a","w":3})js";
std::string rows(std::initializer_list<std::string> list) {
  std::string out;
  for (const std::string &row : list) out += (out.empty() ? "" : ",") + row;
  return "[" + out + "]";
}

TEST(OrderByTermTest, ByAnIndex) {
  sort_cluster_t cluster;
  const std::vector<case_t> cases = {
      sequence_case(order_by(table, R"js({"index":"v"})js"), rows({r2, r4, r1, r3})),
      sequence_case(order_by(table, R"js({"index":[73,["v"]]})js"), rows({r2, r4, r1, r3})),
      sequence_case(order_by(table, R"js({"index":[74,["v"]]})js"), rows({r3, r1, r4, r2})),
      sequence_case(order_by(table, R"js({"index":[74,["id"]]})js"), rows({r4, r3, r2, r1})),
      // Rows of equal index values are sorted by the further orderings.
      sequence_case(order_by(table + "," + desc(by_self), R"js({"index":"v"})js"), rows({r4, r2, r3, r1})),
      sequence_case(order_by(table + "," + by_self, R"js({"index":[74,["v"]]})js"), rows({r1, r3, r2, r4})),
      // Without an index a table is sorted in memory.
      atom_case(order_by(table + "," + desc(by_self)), rows({r4, r3, r2, r1})),
      runtime_error_case(order_by(table), "Must specify something to order by.", "QUERY_LOGIC", "[]"),
      runtime_error_case(order_by(order_by(table, R"js({"index":"v"})js"), R"js({"index":"w"})js"),
                         "Cannot perform multiple indexed ORDER_BYs on the same table.", "QUERY_LOGIC", "[0,0]"),
      runtime_error_case(order_by(R"js([182,[)js" + table + R"js(,1,2],{"index":"w"}])js", R"js({"index":"v"})js"),
                         "Cannot order by index `v` after calling BETWEEN on index `w`.", "QUERY_LOGIC", "[0,0]"),
      sequence_case(order_by(R"js([182,[)js" + table + R"js(,1,2],{"index":"w"}])js", R"js({"index":[74,["w"]]})js"),
                    rows({r3, r2})),
      // A filtered table is a selection: no longer ordered by an index.
      runtime_error_case(order_by("[39,[" + table + ",true]]", R"js({"index":"v"})js"),
                         "Indexed order_by can only be performed on a TABLE or TABLE_SLICE.", "QUERY_LOGIC", "[]"),
      atom_case(order_by("[39,[" + table + ",true]]," + desc(by_self)), rows({r4, r3, r2, r1})),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// What ORDER_BY of a table gives: a slice by an index, read only later; a selection of the table in memory, so the
// sorted rows can still be written.
TEST(OrderByTermTest, TablesStayTables) {
  sort_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, order_by(table, R"js({"index":[74,["v"]]})js").c_str(),
              [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
                ASSERT_EQ(ql::val_t::type_t::TABLE_SLICE, v->get_type().get_raw_type());
                EXPECT_EQ("v", v->as_table_slice()->get_idx().value_or(""));
                EXPECT_EQ(sorting_t::DESCENDING, v->as_table_slice()->get_sorting());
              });
    EXPECT_TRUE(cluster.t->index_reads.empty());
    for (const std::string &term :
         {order_by(table + "," + by_self), order_by(table + "," + by_self, R"js({"index":"v"})js"),
          order_by("[39,[" + table + ",true]]," + by_self)}) {
      eval_root(context, term.c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
        EXPECT_EQ(ql::val_t::type_t::SELECTION, v->get_type().get_raw_type()) << term;
        EXPECT_EQ("t", v->get_underlying_table()->name) << term;
      });
    }
  });
}

TEST(DistinctTermTest, InMemory) {
  expect_answers({
      atom_case(distinct(arr("3,1,3,2")), "[1,2,3]"),
      atom_case(distinct(arr("")), "[]"),
      // Datum order across types.
      atom_case(distinct(arr(R"js("a",1,null,"a",true,{"k":1},[2,[1]],1)js")), R"js([[1],true,null,1,{"k":1},"a"])js"),
      runtime_error_case(distinct(arr("1"), R"js({"index":"id"})js"), "Can only perform an indexed distinct on a TABLE.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(distinct("5"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case(distinct(arr("1") + ",1"), "Expected 1 argument but found 2.", "[]"),
  });
}

TEST(DistinctTermTest, OfATable) {
  sort_cluster_t cluster;
  cluster.t->put(parse_json(R"js({"id":5,"v":"a","w":1})js"));
  const std::string r5 = R"js({"id":5,"v":"a","w":1})js";
  const std::string w_slice = R"js([182,[)js" + table + R"js(,1,3],{"index":"w"}])js";
  const std::vector<case_t> cases = {
      // Each index value once, in index order.
      sequence_case(distinct(table, R"js({"index":"v"})js"), R"js(["a","b"])js"),
      sequence_case(distinct(table, R"js({"index":"w"})js"), "[1,2,3]"),
      sequence_case(distinct(order_by(table, R"js({"index":[74,["w"]]})js"), R"js({"index":"w"})js"), "[3,2,1]"),
      // Without an index: the rows in primary-key order.
      sequence_case(distinct(table), rows({r1, r2, r3, r4, r5})),
      // A slice bounded on another index: refused by index, reduced in memory without one.
      runtime_error_case(distinct(w_slice, R"js({"index":"v"})js"), "Can only perform an indexed distinct on a TABLE.",
                         "QUERY_LOGIC", "[]"),
      atom_case(distinct(w_slice), rows({r1, r2, r3, r5})),
      sequence_case(distinct(w_slice, R"js({"index":"w"})js"), "[1,2]"),
      runtime_error_case(distinct("[39,[" + table + ",true]]", R"js({"index":"v"})js"),
                         "Can only perform an indexed distinct on a TABLE.", "QUERY_LOGIC", "[]"),
      // The primary keys are taken with the field getter.
      sequence_case(distinct(table, R"js({"index":"id"})js"), "[1,2,3,4,5]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

}  // namespace sort_test
}  // namespace
