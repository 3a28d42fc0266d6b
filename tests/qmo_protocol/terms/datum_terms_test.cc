// Tests of the literal and constructor terms through the query path: binary data from strings, the weekday and
// month constants, and the array limit, which holds for arrays built while evaluating and not for literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmo_protocol/query_answer_test_util.hpp"

namespace {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;

TEST(LiteralTermsTest, BinaryFromStrings) {
  const std::string ab = R"({"$quql_type$":"BINARY","data":"YWI="})";
  // The last field of these error cases is the path to the blamed term. For a wrongly typed
  // literal that is the binary term itself, so the 5 gives [], and the null gives [0] only because
  // its binary term is the first element of an array. The inner error term is blamed itself, as
  // argument 0. A value that is already binary passes through unchanged.
  test_support::expect_answers({
      atom_case("[155,[\"ab\"]]", ab),
      atom_case("[155,[[155,[\"ab\"]]]]", ab),
      atom_case("[155,[\"\"]]", R"({"$quql_type$":"BINARY","data":""})"),
      atom_case("[155,[\"caf\\u00e9\"]]", R"({"$quql_type$":"BINARY","data":"Y2Fmw6k="})"),
      runtime_error_case("[155,[5]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[2,[[155,[null]]]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      runtime_error_case("[155,[[12,[\"inner\"]]]]", "inner", "USER", "[0]"),
      compile_error_case("[155,[]]", "Expected 1 argument but found 0.", "[]"),
  });
}

TEST(LiteralTermsTest, WeekdaysAndMonths) {
  std::vector<test_support::answer_case_t> cases;
  for (int day = 1; day <= 7; ++day) {
    // The weekday term numbers run from 107 to 113 and the month numbers follow directly: day 7 is
    // 113, month 1 is 114 and month 12 is 125.
    cases.push_back(atom_case("[" + std::to_string(106 + day) + ",[]]", std::to_string(day)));
  }
  for (int month = 1; month <= 12; ++month) {
    cases.push_back(atom_case("[" + std::to_string(113 + month) + ",[]]", std::to_string(month)));
  }
  // A surplus argument is blamed on the term, an unknown option on its own key.
  cases.push_back(compile_error_case("[107,[1]]", "Expected 0 arguments but found 1.", "[]"));
  cases.push_back(compile_error_case("[125,[],{\"a\":1}]", "Unrecognized optional argument `a`.", "[\"a\"]"));
  test_support::expect_answers(cases);
}

TEST(LiteralTermsTest, TheArrayLimitHoldsForBuiltArraysOnly) {
  const std::string limit_3 = "{\"array_limit\":3}";
  // The limit is inclusive: three elements pass and four fail. Inside an object the error is
  // placed at the key that holds the array, here a.
  test_support::expect_answers({
      atom_case("[2,[1,2,3]]", "[1,2,3]", limit_3),
      runtime_error_case("[2,[1,2,3,4]]", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit_3),
      runtime_error_case("{\"a\":[2,[1,2,3,4]]}", "Array over size limit `3`.", "RESOURCE_LIMIT", "[\"a\"]", limit_3),
      atom_case("[2,[]]", "[]", limit_3),
      // Literal arrays, also inside literal objects, are the client's own.
      atom_case("[1,[1,2,3,4]]", "[1,2,3,4]", limit_3),
      atom_case("{\"a\":[1,[1,2,3,4]]}", "{\"a\":[1,2,3,4]}", limit_3),
      atom_case("[1,{\"a\":[1,2,3,4]}]", "{\"a\":[1,2,3,4]}", limit_3),
  });
}

}  // namespace
