// Tests of the comparison and arithmetic terms through the query path: chains that stop at the first failing pair,
// folds over numbers, strings, arrays and times, the integer and rounding terms, and the exact errors with the
// positions they point at (a fold's operand errors at the term, a read of one argument at that argument).
#include <gtest/gtest.h>

#include "query/query_answer_test_util.hpp"

namespace {
namespace arith_test {

using test_support::atom_case;
using test_support::runtime_error_case;

// The erroring term that shows an argument was evaluated.
const char *const boom = "[12,[\"evaluated\"]]";

const char *const time_at_10 = R"({"$quql_type$":"TIME","epoch_time":10,"timezone":"+05:30"})";

TEST(ComparisonTermsTest, ChainsOverAdjacentPairs) {
  using std::string;
  test_support::expect_answers({
      atom_case("[17,[1,1,2," + string(boom) + "]]", "false"),
      atom_case("[17,[1,1,1]]", "true"),
      atom_case("[18,[1,2,2]]", "true"),
      atom_case("[18,[1,1,1]]", "false"),
      atom_case("[18,[1,1,2]]", "true"),
      atom_case("[19,[1,2,2]]", "false"),
      atom_case("[19,[1,2,3]]", "true"),
      atom_case("[20,[1,2,2]]", "true"),
      atom_case("[21,[3,2,1]]", "true"),
      atom_case("[21,[3,3]]", "false"),
      atom_case("[22,[3,3,1]]", "true"),
      // The total order of datums, by type name first.
      atom_case("[19,[false,null,0,{},\"a\"]]", "true"),
      atom_case("[17,[[2,[1,2]],[2,[1,2]]]]", "true"),
      atom_case("[23,[null]]", "true"),
      atom_case("[23,[0]]", "false"),
      atom_case("[23,[false]]", "true"),
      // Errors of the argument pass through, at its position.
      runtime_error_case("[17,[1," + string(boom) + "]]", "evaluated", "USER", "[1]"),
      test_support::compile_error_case("[17,[1]]", "Expected 2 or more arguments but found 1.", "[]"),
      test_support::compile_error_case("[23,[]]", "Expected 1 argument but found 0.", "[]"),
  });
}

TEST(ArithmeticTermsTest, FoldsOverNumbersStringsArraysAndTimes) {
  using std::string;
  test_support::expect_answers({
      atom_case("[24,[1,2,3.5]]", "6.5"),
      atom_case("[24,[\"a\",\"b\",\"c\"]]", "\"abc\""),
      atom_case("[24,[[2,[1]],[2,[2]]]]", "[1,2]"),
      // A single argument is returned whatever it is.
      atom_case("[24,[{\"a\":1}]]", "{\"a\":1}"),
      atom_case("[25,[10,1,2]]", "7"),
      atom_case("[26,[2,3,4]]", "24"),
      atom_case("[27,[1,4]]", "0.25"),
      atom_case("[27,[0,5]]", "0"),
      // Arrays repeated, from either side; nothing repeated is empty.
      atom_case("[26,[[2,[1,2]],3]]", "[1,2,1,2,1,2]"),
      atom_case("[26,[3,[2,[1]]]]", "[1,1,1]"),
      atom_case("[26,[[2,[1]],0]]", "[]"),
      atom_case("[26,[[2,[]],9007199254740992]]", "[]"),
      // Times move by seconds and keep their zone; two times differ by seconds, to the millisecond.
      atom_case("[24,[" + string(time_at_10) + ",60]]",
                R"({"$quql_type$":"TIME","epoch_time":70,"timezone":"+05:30"})"),
      atom_case("[24,[60," + string(time_at_10) + "]]",
                R"({"$quql_type$":"TIME","epoch_time":70,"timezone":"+05:30"})"),
      atom_case("[25,[" + string(time_at_10) + ",2.5]]",
                R"({"$quql_type$":"TIME","epoch_time":7.5,"timezone":"+05:30"})"),
      atom_case("[25,[" + string(time_at_10) + R"(,{"$quql_type$":"TIME","epoch_time":8.5,"timezone":"+00:00"}]])",
                "1.5"),
      atom_case("[25,[" + string(time_at_10) + R"(,{"$quql_type$":"TIME","epoch_time":9.9996,"timezone":"+00:00"}]])",
                "0"),
  });
}

TEST(ArithmeticTermsTest, OperandErrorsPointAtTheTerm) {
  using std::string;
  test_support::expect_answers({
      runtime_error_case("[2,[[24,[1,\"a\"]]]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[24,[\"a\",1]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[24,[[2,[1]],1]]", "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[24,[{\"a\":1},1]]", "Expected type NUMBER but found OBJECT.", "QUERY_LOGIC", "[]"),
      // Null operands are missing values, which a default catches.
      runtime_error_case("[24,[null,1]]", "Expected type NUMBER but found NULL.", "NON_EXISTENCE", "[]"),
      runtime_error_case("[24,[" + string(time_at_10) + "," + string(time_at_10) + "]]",
                         "Expected type NUMBER but found PTYPE<TIME>.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[25,[\"a\",1]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[25,[1," + string(time_at_10) + "]]", "Expected type NUMBER but found PTYPE<TIME>.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case("[26,[[2,[1]],1.5]]", "Number not an integer: 1.5", "QUERY_LOGIC", "[]"),
      runtime_error_case("[26,[[2,[1]],1e16]]", "Number not an integer (>2^53): 10000000000000000", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case("[26,[[2,[1]],-1]]", "Cannot multiply an ARRAY by a negative number.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[27,[1,0]]", "Cannot divide by zero.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[27,[1,-0.0]]", "Cannot divide by zero.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[27,[\"a\",0]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[26,[1e300,1e300]]", "Non-finite number: inf", "QUERY_LOGIC", "[]"),
      runtime_error_case("[24,[1.7976931348623157e308,1.7976931348623157e308]]", "Non-finite number: inf",
                         "QUERY_LOGIC", "[]"),
      // A failing fold stops there.
      runtime_error_case("[24,[1,\"a\"," + string(boom) + "]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC",
                         "[]"),
      test_support::compile_error_case("[24,[]]", "Expected 1 or more arguments but found 0.", "[]"),
  });
}

// Built arrays are held to the query's array limit.
TEST(ArithmeticTermsTest, BuiltArraysKeepTheArrayLimit) {
  test_support::expect_answers({
      atom_case("[24,[[2,[1]],[2,[2,3]]]]", "[1,2,3]", "{\"array_limit\":3}"),
      runtime_error_case("[24,[[2,[1,2]],[2,[3,4]]]]", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         "{\"array_limit\":3}"),
      atom_case("[26,[[2,[1]],3]]", "[1,1,1]", "{\"array_limit\":3}"),
      runtime_error_case("[26,[[2,[1,2]],2]]", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         "{\"array_limit\":3}"),
      // A huge count fails at the limit instead of building first.
      runtime_error_case("[26,[[2,[1]],9007199254740992]]", "Array over size limit `100000`.", "RESOURCE_LIMIT", "[]"),
  });
}

TEST(ArithmeticTermsTest, IntegerAndRoundingTerms) {
  test_support::expect_answers({
      atom_case("[28,[7,2]]", "1"),
      atom_case("[28,[-7,2]]", "-1"),
      atom_case("[28,[7,-2]]", "1"),
      atom_case("[28,[9007199254740992,3]]", "2"),
      runtime_error_case("[28,[5,0]]", "Cannot take a number modulo 0.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[28,[5.5,2]]", "Number not an integer: 5.5", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[28,[5,-1e17]]", "Number not an integer (<-2^53): -100000000000000000", "QUERY_LOGIC", "[1]"),
      runtime_error_case("[28,[null,2]]", "Expected type NUMBER but found NULL.", "NON_EXISTENCE", "[0]"),
      atom_case("[183,[-0.5]]", "-1"),
      atom_case("[183,[2]]", "2"),
      atom_case("[184,[-0.5]]", "-0.0"),
      atom_case("[184,[1.2]]", "2"),
      atom_case("[185,[2.5]]", "3"),
      atom_case("[185,[-2.5]]", "-3"),
      atom_case("[185,[-0.5]]", "-1"),
      atom_case("[185,[0.49]]", "0"),
      runtime_error_case("[185,[\"1\"]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[0]"),
  });
}

}  // namespace arith_test
}  // namespace
