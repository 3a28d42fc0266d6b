// Tests of ERROR and DEFAULT through the query path: which errors a default falls back from (null and missing
// values only), what its fallback function is called with, an empty ERROR inside the fallback raising the error
// fallen back from again, and the types and positions of the errors that pass through.
#include <gtest/gtest.h>

#include <string>

#include "query/query_answer_test_util.hpp"

namespace {
namespace error_test {

using test_support::atom_case;
using test_support::runtime_error_case;

// A missing value: adding to null is a NON_EXISTENCE type error.
const std::string missing = "[24,[null,1]]";
const std::string missing_message = "Expected type NUMBER but found NULL.";
// The fallback function that answers [its argument, "called"].
const std::string echo = "[69,[[2,[1]],[2,[[10,[1]],\"called\"]]]]";

TEST(ErrorTermTest, UserErrors) {
  test_support::expect_answers({
      runtime_error_case("[12,[]]", "Empty ERROR term outside a default block.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[2,[1,[12,[\"mine  exactly\"]]]]", "mine  exactly", "USER", "[1]"),
      runtime_error_case("[12,[5]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[12,[null]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      test_support::compile_error_case("[12,[\"a\",\"b\"]]", "Expected between 0 and 1 arguments but found 2.", "[]"),
  });
}

TEST(DefaultTermTest, FallsBackFromNullAndMissingValuesOnly) {
  test_support::expect_answers({
      // A value is returned without evaluating the fallback.
      atom_case("[92,[1,[12,[\"not evaluated\"]]]]", "1"),
      atom_case("[92,[false,5]]", "false"),
      atom_case("[92,[null,5]]", "5"),
      atom_case("[92,[null," + echo + "]]", "[null,\"called\"]"),
      atom_case("[92,[" + missing + ",5]]", "5"),
      // The fallback function is given the message of the error fallen back from.
      atom_case("[92,[" + missing + "," + echo + "]]", "[\"" + missing_message + "\",\"called\"]"),
      // Nested: the inner default's fallback is missing too.
      atom_case("[92,[[92,[" + missing + "," + missing + "]],7]]", "7"),
      // Other errors pass through with their type and position.
      runtime_error_case("[92,[[27,[1,0]],5]]", "Cannot divide by zero.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[92,[[12,[\"u\"]],5]]", "u", "USER", "[0]"),
      runtime_error_case("[92,[[12,[]],5]]", "Empty ERROR term outside a default block.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[92,[null,[12,[\"in the fallback\"]]]]", "in the fallback", "USER", "[1]"),
      runtime_error_case("[92,[null," + missing + "]]", missing_message, "NON_EXISTENCE", "[1]"),
      test_support::compile_error_case("[92,[1]]", "Expected 2 arguments but found 1.", "[]"),
  });
}

TEST(DefaultTermTest, AnEmptyErrorInTheFallbackRaisesTheErrorFallenBackFrom) {
  test_support::expect_answers({
      // At the position of the failing term, with its type.
      runtime_error_case("[92,[" + missing + ",[12,[]]]]", missing_message, "NON_EXISTENCE", "[0]"),
      runtime_error_case("[2,[[92,[[2,[1," + missing + "]],[12,[]]]]]]", missing_message, "NON_EXISTENCE", "[0,0,1]"),
      // Also from inside the fallback function.
      runtime_error_case("[92,[" + missing + ",[69,[[2,[1]],[12,[]]]]]]", missing_message, "NON_EXISTENCE", "[0]"),
      // After a null there is nothing to raise again: the answer is the null.
      atom_case("[92,[null,[12,[]]]]", "null"),
      atom_case("[92,[null,[69,[[2,[1]],[12,[]]]]]]", "null"),
  });
}

}  // namespace error_test
}  // namespace
