// Errors reported through an object of the query carry its position.

#include "query/bt_rcheckable.hpp"

#include <gtest/gtest.h>

namespace {
namespace bt_rcheckable_test {

TEST(BtRcheckable, ErrorsCarryTheObjectsPosition) {
  const ql::bt_rcheckable_t target(ql::backtrace_id_t(12));
  EXPECT_EQ(12u, target.backtrace().get());
  for (ql::base_exc_t::type_t type : {ql::base_exc_t::QUERY_LOGIC, ql::base_exc_t::NON_EXISTENCE}) {
    try {
      // The false condition must throw; if the call returns, the next line records the failure,
      // since the checks in the handler would not run.
      rcheck_target(&target, 1 + 1 == 3, type, "Expected %d, got %s.", 3, "two");
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(type, e.get_type());
      EXPECT_STREQ("Expected 3, got two.", e.what());
      EXPECT_EQ(12u, e.backtrace().get());
      EXPECT_EQ(0u, e.dummy_frames());
    }
  }
  // A condition that holds throws nothing. This call stands outside the try, so an exception here
  // would fail the test.
  rcheck_target(&target, true, ql::base_exc_t::INTERNAL, "never");
}

}  // namespace bt_rcheckable_test
}  // namespace
