// Tests of AND and OR through the query path: the value each stops at, the arguments they never evaluate, and
// their identities without arguments.
#include <gtest/gtest.h>

#include <string>

#include "query/query_answer_test_util.hpp"

namespace {
namespace control_test {

using test_support::atom_case;
using test_support::runtime_error_case;

TEST(JunctionTermsTest, StopAtTheDecidingValue) {
  const std::string boom = "[12,[\"evaluated\"]]";
  test_support::expect_answers({
      atom_case("[67,[]]", "true"),
      atom_case("[66,[]]", "false"),
      atom_case("[67,[1,null," + boom + "]]", "null"),
      atom_case("[67,[1,false," + boom + "]]", "false"),
      atom_case("[67,[1,\"a\"]]", "\"a\""),
      atom_case("[66,[false,0," + boom + "]]", "0"),
      atom_case("[66,[null,false]]", "false"),
      atom_case("[66,[null,[2,[]]]]", "[]"),
      runtime_error_case("[67,[true," + boom + "]]", "evaluated", "USER", "[1]"),
      runtime_error_case("[66,[false,null," + boom + "]]", "evaluated", "USER", "[2]"),
      // r.args splices its elements in as arguments.
      atom_case("[67,[[154,[[2,[1,2,3]]]]]]", "3"),
      atom_case("[66,[[154,[[2,[]]]]]]", "false"),
      // Combined with NOT and comparisons.
      atom_case("[23,[[67,[[19,[1,2]],[17,[2,3]]]]]]", "true"),
  });
}

}  // namespace control_test
}  // namespace
