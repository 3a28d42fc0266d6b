// Responses: building an answer, replacing it by an error, the invariants of the builder, and the protocol error
// type of every query error type.

#include "query/response.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "support/expect_stop.hpp"

namespace {
namespace response_test {

using ql::base_exc_t;
using ql::datum_t;
using ql::response_t;
using test_support::parse_json;
using test_support::to_json;

// The response is first filled the way a half-built batch would be, with a type, two rows, a note
// and a profile, so each thing that an error has to replace or drop is present beforehand.
TEST(Response, FillErrorLeavesOnlyTheError) {
  response_t response;
  response.set_type(Response::SUCCESS_PARTIAL);
  response.set_data(std::vector<datum_t>{datum_t(1.0), datum_t(2.0)});
  response.add_note(Response::SEQUENCE_FEED);
  response.set_profile(parse_json("[{\"description\":\"x\"}]"));

  // The two rows are still held here, and set_data refuses to run over existing data, so
  // fill_error has to empty the old rows before the message becomes the single datum.
  response.fill_error(Response::RUNTIME_ERROR, Response::NON_EXISTENCE, "No attribute `a` in object.",
                      parse_json("[1,\"index\"]"));
  EXPECT_EQ(Response::RUNTIME_ERROR, response.type());
  ASSERT_EQ(1u, response.data().size());
  EXPECT_EQ("\"No attribute `a` in object.\"", to_json(response.data()[0]));
  EXPECT_EQ(Response::NON_EXISTENCE, response.error_type());
  ASSERT_TRUE(response.backtrace());
  EXPECT_EQ("[1,\"index\"]", to_json(*response.backtrace()));
  EXPECT_TRUE(response.notes().empty());
  EXPECT_FALSE(response.profile());

  // An error without a position still carries its back-trace, the empty array.
  response.fill_error(Response::CLIENT_ERROR, Response::QUERY_LOGIC, "m", datum_t::empty_array());
  // This second call lands on a response that already holds an error, so fill_error must be
  // repeatable. The back-trace tests true because it is set, even though the array in it has no
  // elements.
  ASSERT_TRUE(response.backtrace());
  EXPECT_EQ("[]", to_json(*response.backtrace()));
}

TEST(Response, StopAnswerAndNotes) {
  response_t stop;
  stop.set_type(Response::SUCCESS_SEQUENCE);
  EXPECT_TRUE(stop.data().empty());
  EXPECT_TRUE(stop.notes().empty());
  // The error type and the back-trace are optional: unless an error fills them they test false,
  // which differs from an empty back-trace.
  EXPECT_FALSE(stop.error_type());
  EXPECT_FALSE(stop.backtrace());

  // The feed note first, then the stream's own; a repeated note is kept twice.
  response_t batch;
  batch.set_type(Response::SUCCESS_PARTIAL);
  batch.add_note(Response::SEQUENCE_FEED);
  batch.add_note(Response::INCLUDES_STATES);
  batch.add_note(Response::INCLUDES_STATES);
  EXPECT_EQ((std::vector<Response::ResponseNote>{Response::SEQUENCE_FEED, Response::INCLUDES_STATES,
                                                 Response::INCLUDES_STATES}),
            batch.notes());

  // After clear() the builder can be used again, but the type has to be set anew before it is
  // read.
  batch.clear();
  batch.set_type(Response::SUCCESS_ATOM);
  batch.set_data(datum_t(3.0));
  EXPECT_TRUE(batch.notes().empty());
  EXPECT_EQ("3", to_json(batch.data().at(0)));
}

// The bracketed text is the failed condition as written in the builder, so renaming one of those
// members means changing the expected message too.
TEST(Response, BrokenInvariantsStopTheServer) {
  EXPECT_TRUE(test_support::stops_with([] { response_t().type(); }, "Guarantee failed: [type_is_initialized_]"));
  EXPECT_TRUE(test_support::stops_with(
      [] {
        response_t r;
        r.set_data(datum_t(1.0));
        r.set_data(datum_t(2.0));
      },
      "Guarantee failed: [data_.empty()]"));
  EXPECT_TRUE(test_support::stops_with(
      [] {
        // An empty array already counts as a profile: the guard looks at whether one was set, not
        // at what it holds.
        response_t r;
        r.set_profile(datum_t::empty_array());
        r.set_profile(datum_t::empty_array());
      },
      "Guarantee failed: [!profile_]"));
}

// The mapping is not one to one: both OP_FAILED kinds share a protocol type, and USER_NO_MESSAGE
// becomes QUERY_LOGIC, not USER.
TEST(Response, ErrorTypeOfEveryQueryErrorType) {
  const struct {
    base_exc_t::type_t type;
    Response::ErrorType expected;
  } cases[] = {
      {base_exc_t::QUERY_LOGIC, Response::QUERY_LOGIC},
      {base_exc_t::INTERNAL, Response::INTERNAL},
      {base_exc_t::RESOURCE_LIMIT, Response::RESOURCE_LIMIT},
      {base_exc_t::OP_FAILED_RETRYABLE, Response::OP_FAILED},
      {base_exc_t::OP_FAILED, Response::OP_FAILED},
      {base_exc_t::OP_INDETERMINATE, Response::OP_INDETERMINATE},
      {base_exc_t::USER, Response::USER},
      {base_exc_t::USER_NO_MESSAGE, Response::QUERY_LOGIC},
      {base_exc_t::NON_EXISTENCE, Response::NON_EXISTENCE},
      {base_exc_t::PERMISSION_ERROR, Response::PERMISSION_ERROR},
  };
  // Errors with and without a position must map alike, so each row is tried as a datum_exc_t and
  // as an exc_t.
  for (const auto &c : cases) {
    EXPECT_EQ(c.expected, ql::exc_type_to_error_type(ql::datum_exc_t(c.type, "m"))) << c.type;
    EXPECT_EQ(c.expected, ql::exc_type_to_error_type(ql::exc_t(c.type, "m", ql::backtrace_id_t(3)))) << c.type;
  }
  // The comparisons by name above would still pass if the enum were renumbered; these literals pin
  // the numbers themselves.
  EXPECT_EQ(3000000, Response::QUERY_LOGIC);
  EXPECT_EQ(3100000, Response::NON_EXISTENCE);
  EXPECT_EQ(6000000, Response::PERMISSION_ERROR);
}

TEST(Response, BtExcIsCopiedWhole) {
  const ql::bt_exc_t original(Response::COMPILE_ERROR, Response::QUERY_LOGIC, "bad", parse_json("[0,\"x\"]"));
  const ql::bt_exc_t copy(original);
  EXPECT_STREQ("bad", copy.what());
  EXPECT_EQ(Response::COMPILE_ERROR, copy.response_type());
  EXPECT_EQ(Response::QUERY_LOGIC, copy.error_type());
  EXPECT_EQ("[0,\"x\"]", to_json(copy.backtrace()));
}

}  // namespace response_test
}  // namespace
