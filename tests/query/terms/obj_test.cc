// Tests of KEYS, VALUES and OBJECT through the query path: keys and values in matching order, the refusal of
// values that are not plain objects (times and null included) at the argument, and the pair checks of OBJECT.
#include <gtest/gtest.h>

#include "query/query_answer_test_util.hpp"

namespace {
namespace obj_test {

using test_support::atom_case;
using test_support::runtime_error_case;

const char *const a_time = R"({"$quql_type$":"TIME","epoch_time":10,"timezone":"+00:00"})";

TEST(ObjectTermsTest, KeysAndValues) {
  using std::string;
  test_support::expect_answers({
      atom_case("[94,[{\"b\":1,\"a\":2}]]", "[\"a\",\"b\"]"),
      atom_case("[186,[{\"b\":1,\"a\":2}]]", "[2,1]"),
      atom_case("[94,[{}]]", "[]"),
      atom_case("[186,[{\"a\":{\"c\":[2,[1]]}}]]", "[{\"c\":[1]}]"),
      runtime_error_case("[94,[" + string(a_time) + "]]", "Cannot call `keys` on objects of type `PTYPE<TIME>`.",
                         "QUERY_LOGIC", "[0]"),
      runtime_error_case("[186,[null]]", "Cannot call `values` on objects of type `NULL`.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[94,[[2,[1]]]]", "Cannot call `keys` on objects of type `ARRAY`.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[2,[[94,[5]]]]", "Cannot call `keys` on objects of type `NUMBER`.", "QUERY_LOGIC", "[0,0]"),
      atom_case("[94,[{\"a\":1,\"b\":2,\"c\":3}]]", "[\"a\",\"b\",\"c\"]", "{\"array_limit\":3}"),
      runtime_error_case("[186,[{\"a\":1,\"b\":2,\"c\":3,\"d\":4}]]", "Array over size limit `3`.", "RESOURCE_LIMIT",
                         "[]", "{\"array_limit\":3}"),
  });
}

TEST(ObjectTermsTest, ObjectFromPairs) {
  test_support::expect_answers({
      atom_case("[143,[\"b\",2,\"a\",[2,[1]]]]", "{\"a\":[1],\"b\":2}"),
      atom_case("[143,[]]", "{}"),
      atom_case("[143,[[154,[[2,[\"a\",1]]]]]]", "{\"a\":1}"),
      runtime_error_case("[143,[\"a\",1,\"a\",{\"x\":2}]]",
                         "Duplicate key \"a\" in object.  (got 1 and {\n\t\"x\": 2\n} as values)", "QUERY_LOGIC", "[]"),
      runtime_error_case("[143,[\"a\"]]", "OBJECT expects an even number of arguments (but found 1).", "QUERY_LOGIC",
                         "[]"),
      // r.args may make the count odd only when it is evaluated.
      runtime_error_case("[143,[[154,[[2,[\"a\",1,\"b\"]]]]]]",
                         "OBJECT expects an even number of arguments (but found 3).", "QUERY_LOGIC", "[]"),
      runtime_error_case("[143,[\"a\",1,2,3]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[2]"),
      runtime_error_case("[143,[null,1]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
  });
}

}  // namespace obj_test
}  // namespace
