#pragma once
// Expecting a broken invariant of the query layer: the operation must fail with the INTERNAL query error of a
// sanity check naming the given test text. The server's stack that such a failure logs is kept out of the test's
// output.

#include <gtest/gtest.h>

#include <string>

#include "datum/error.hpp"
#include "support/captured_log.hpp"

namespace test_support {

template <class operation_t>
void expect_sanity_failure(operation_t &&operation, const std::string &test_text) {
  captured_log_t log;
  try {
    operation();
    ADD_FAILURE() << "no error raised; expected the failed check [" << test_text << "]";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
    EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [" + test_text + "] at `")) << e.what();
  }
}

}  // namespace test_support
