// Tests of MAP, FILTER and CONCAT_MAP through the query path: their results over arrays and tables, the arity rule
// of MAP over several sequences, FILTER's constant predicates and its default (built in the filter's scope and
// evaluated only when a row needs it), which argument's error is reported first, and that a filtered table stays a
// selection that knows its table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/table.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/val.hpp"

namespace {
namespace seq_transform_test {

using namespace test_support;

// Functions in the driver's form: of x (variable 1), of x and y (variables 1 and 2).
std::string fn1(const std::string &body) { return "[69,[[2,[1]]," + body + "]]"; }
std::string fn2(const std::string &body) { return "[69,[[2,[1,2]]," + body + "]]"; }
const std::string x = "[10,[1]]";
const std::string y = "[10,[2]]";
std::string mul(const std::string &a, const std::string &b) { return "[26,[" + a + "," + b + "]]"; }
std::string gt(const std::string &a, const std::string &b) { return "[21,[" + a + "," + b + "]]"; }
std::string arr(const std::string &elements) { return "[2,[" + elements + "]]"; }

const std::string rows_table = R"js([15,[[14,["test"]],"rows"]])js";

TEST(MapTermTest, OneOrSeveralSequences) {
  expect_answers({
      atom_case("[38,[" + arr("1,2,3") + "," + fn1(mul(x, "2")) + "]]", "[2,4,6]"),
      atom_case("[38,[" + arr("") + "," + fn1(mul(x, "2")) + "]]", "[]"),
      // Several sequences are read in step and end with the shortest.
      atom_case("[38,[" + arr("1,2,3") + "," + arr("10,20") + "," + fn2("[24,[" + x + "," + y + "]]") + "]]",
                "[11,22]"),
      atom_case("[38,[" + arr("1,2") + "," + arr("3,4") + "," + arr("5,6") + ",[69,[[2,[1,2,3]],[2,[[10,[1]],[10,[3]]]]]]]]",
                "[[1,5],[2,6]]"),
      // A function of no parameters takes any number of sequences.
      atom_case("[38,[" + arr("1,2") + "," + arr("3,4") + ",[69,[[2,[]],7]]]]", "[7,7]"),
      atom_case("[38,[" + arr("1,2") + ",[69,[[2,[]],7]]]]", "[7,7]"),
  });
}

TEST(MapTermTest, Errors) {
  expect_answers({
      runtime_error_case("[38,[" + arr("1") + "," + arr("2") + "," + fn1(x) + "]]",
                         "The function passed to `map` expects 1 argument, but 2 sequences were found.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case("[38,[" + arr("1") + "," + fn2(x) + "]]",
                         "The function passed to `map` expects 2 arguments, but 1 sequence was found.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case("[38,[" + arr("1") + "," + arr("2") + "," + arr("3") + "," + fn2(x) + "]]",
                         "The function passed to `map` expects 2 arguments, but 3 sequences were found.",
                         "QUERY_LOGIC", "[]"),
      // No shortcut: a datum is not a function.
      runtime_error_case("[38,[" + arr("1") + ",5]]", "Expected type FUNCTION but found DATUM:\n5", "QUERY_LOGIC",
                         "[1]"),
      // A datum that is no sequence fails at the term that wanted one.
      runtime_error_case("[38,[5," + fn1(x) + "]]", "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      // Every sequence is evaluated before the function.
      runtime_error_case("[38,[" + arr("1") + ",[12,[\"second\"]],[12,[\"function\"]]]]", "second", "USER", "[1]"),
      runtime_error_case("[38,[" + arr("1") + ",7,[12,[\"function\"]]]]", "Cannot convert NUMBER to SEQUENCE",
                         "QUERY_LOGIC", "[]"),
      // A failing function fails when the stream is read, at the failing term inside it.
      runtime_error_case("[38,[" + arr("1,\"a\"") + "," + fn1(mul(x, "2")) + "]]",
                         "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[1,1]"),
      compile_error_case("[38,[" + arr("1") + "]]", "Expected 2 or more arguments but found 1.", "[]"),
      compile_error_case("[38,[" + arr("1") + "," + fn1(x) + "],{\"default\":1}]",
                         "Unrecognized optional argument `default`.", "[\"default\"]"),
  });
}

TEST(FilterTermTest, PredicatesAndConstants) {
  expect_answers({
      atom_case("[39,[" + arr("1,2,3,4") + "," + fn1(gt(x, "2")) + "]]", "[3,4]"),
      // A constant stands for the function returning it.
      atom_case("[39,[" + arr("1,2") + ",true]]", "[1,2]"),
      atom_case("[39,[" + arr("1,2") + ",false]]", "[]"),
      atom_case("[39,[" + arr(R"js({"a":1,"b":2},{"a":2},{"b":1})js") + R"js(,{"a":1}]])js", R"js([{"a":1,"b":2}])js"),
      // Non-boolean results other than false and null keep the row.
      atom_case("[39,[" + arr("1,2,3") + ",[69,[[2,[1]],null]]]]", "[]"),
      atom_case("[39,[" + arr("1,2,3") + ",[69,[[2,[1]],0]]]]", "[1,2,3]"),
  });
}

TEST(FilterTermTest, DefaultDecidesOnlyTheRowsItIsCalledFor) {
  // Multiplying null finds a value missing (NON_EXISTENCE).
  const std::string over_null = "[39,[" + arr("1,null,3") + "," + fn1(gt(mul(x, "1"), "1"));
  expect_answers({
      // Without a default, a row whose predicate finds a value missing is dropped.
      atom_case(over_null + "]]", "[3]"),
      atom_case(over_null + R"js(],{"default":true}])js", "[null,3]"),
      atom_case(over_null + R"js(],{"default":false}])js", "[3]"),
      // An erroneous default is not evaluated while no row needs it...
      atom_case("[39,[" + arr("1,2") + "," + fn1(gt(x, "1")) + R"js(],{"default":[12,["bad default"]]}])js", "[2]"),
      // ... and raises its error when one does.
      runtime_error_case(over_null + R"js(],{"default":[12,["bad default"]]}])js", "bad default", "USER",
                         "[\"default\"]"),
      // A failure that is not a missing value is no case for the default.
      runtime_error_case("[39,[" + arr("1,\"a\"") + "," + fn1(gt(mul(x, "1"), "0")) + R"js(],{"default":true}])js",
                         "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[1,1,0]"),
      // The default sees the variables of the filter's scope: here y, the argument of the enclosing function.
      atom_case("[64,[[69,[[2,[2]],[39,[" + arr("1,null") + "," + fn1(gt(mul(x, "1"), "0")) + R"js(],{"default":[10,[2]]}]]],true]])js",
                "[1,null]"),
      atom_case("[64,[[69,[[2,[2]],[39,[" + arr("1,null") + "," + fn1(gt(mul(x, "1"), "0")) + R"js(],{"default":[10,[2]]}]]],false]])js",
                "[1]"),
      // Made anew on every evaluation of the filter: once per row of the outer map, each with that row's y.
      atom_case("[38,[" + arr("true,false,true") + ",[69,[[2,[2]],[43,[[39,[" + arr("1,null") + "," +
                    fn1(gt(mul(x, "1"), "0")) + R"js(],{"default":[10,[2]]}]]]]]]])js",
                "[2,1,2]"),
  });
}

TEST(FilterTermTest, Errors) {
  expect_answers({
      runtime_error_case("[39,[5,true]]", "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      // The sequence is taken as one only after the predicate and the default are made.
      runtime_error_case("[39,[5,[12,[\"predicate\"]]]]", "predicate", "USER", "[1]"),
      runtime_error_case("[39,[[12,[\"sequence\"]],[12,[\"predicate\"]]]]", "sequence", "USER", "[0]"),
      compile_error_case("[39,[" + arr("1") + "]]", "Expected 2 arguments but found 1.", "[]"),
      compile_error_case("[39,[" + arr("1") + ",true,true]]", "Expected 2 arguments but found 3.", "[]"),
      compile_error_case("[39,[" + arr("1") + R"js(,true],{"index":"a"}])js",
                         "Unrecognized optional argument `index`.", "[\"index\"]"),
  });
}

TEST(ConcatMapTermTest, SplicesEachRowsResults) {
  expect_answers({
      atom_case("[40,[" + arr("1,2") + "," + fn1(arr(x + "," + mul(x, "10"))) + "]]", "[1,10,2,20]"),
      atom_case("[40,[" + arr("1,2") + "," + fn1(arr("")) + "]]", "[]"),
      atom_case("[40,[" + arr("[2,[1,2]],[2,[]],[2,[3]]") + "," + fn1(x) + "]]", "[1,2,3]"),
      // A row's result that is no sequence fails at the function.
      runtime_error_case("[40,[" + arr("1") + "," + fn1(x) + "]]", "Cannot convert NUMBER to SEQUENCE",
                         "QUERY_LOGIC", "[1]"),
      runtime_error_case("[40,[" + arr("1") + ",[2,[1]]]]", "Expected type FUNCTION but found DATUM:\n[\n\t1\n]",
                         "QUERY_LOGIC", "[1]"),
      runtime_error_case("[40,[\"a\",[12,[\"function\"]]]]", "Cannot convert STRING to SEQUENCE", "QUERY_LOGIC",
                         "[]"),
      compile_error_case("[40,[" + arr("1") + "]]", "Expected 2 arguments but found 1.", "[]"),
  });
}

TEST(TransformTermsTest, OverATable) {
  rows_cluster_t cluster;
  const std::string row2 = R"js({"id":2,"v":"r2"})js";
  const std::vector<case_t> cases = {
      atom_case("[38,[" + rows_table + "," + fn1(arr(x)) + "]]",
                R"js([[{"id":1,"v":"r1"}],[{"id":2,"v":"r2"}],[{"id":3,"v":"r3"}]])js"),
      atom_case("[39,[" + rows_table + "," + fn1("[17,[" + x + "," + row2 + "]]") + "]]", "[" + row2 + "]"),
      atom_case("[39,[" + rows_table + "," + row2 + "]]", "[" + row2 + "]"),
      atom_case("[40,[" + rows_table + "," + fn1(arr("1," + x)) + "]]",
                R"js([1,{"id":1,"v":"r1"},1,{"id":2,"v":"r2"},1,{"id":3,"v":"r3"}])js"),
      // A chain of transformations applies them in the order they were added.
      atom_case("[38,[[39,[" + rows_table + "," + fn1("[17,[" + x + "," + row2 + "]]") + "]]," + fn1("[94,[" + x + "]]") +
                    "]]",
                R"js([["id","v"]])js"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// A filtered table is a selection of that table; a filtered array is a plain sequence.
TEST(FilterTermTest, FilteredTableStaysASelection) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, ("[39,[" + rows_table + ",true]]").c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
      EXPECT_EQ(ql::val_t::type_t::SELECTION, v->get_type().get_raw_type());
      EXPECT_EQ("rows", v->get_underlying_table()->name);
    });
    eval_root(context, ("[39,[[39,[" + rows_table + ",true]],true]]").c_str(),
              [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
                EXPECT_EQ(ql::val_t::type_t::SELECTION, v->get_type().get_raw_type());
              });
    eval_root(context, ("[39,[" + arr("1") + ",true]]").c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
      EXPECT_FALSE(v->get_type().converts_to(ql::val_t::type_t::SELECTION));
    });
    eval_root(context, ("[38,[" + rows_table + "," + fn1(x) + "]]").c_str(),
              [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
                EXPECT_FALSE(v->get_type().converts_to(ql::val_t::type_t::SELECTION));
              });
  });
}

}  // namespace seq_transform_test
}  // namespace
