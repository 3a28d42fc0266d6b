// Tests of the stream over an array's elements as the query cache reads it: batches within the limits, the first
// one scaled down, and exhaustion.
#include "qmo_protocol/datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concurrency/cond_var.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/func_test_util.hpp"

namespace {

TEST(ArrayDatumStreamTest, BatchesWithinTheLimits) {
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  ql::array_datum_stream_t stream(test_support::parse_json("[0,1,2,3,4,5,6,7,8,9,10,11]"), ql::backtrace_id_t(0));
  env.global_optargs.add("max_batch_rows", [] { return test_support::returning(ql::datum_t(5.0)); });
  const auto next = [&](ql::batch_type_t type) {
    std::vector<ql::datum_t> batch = stream.next_batch(&env, ql::batchspec_t::from_optargs(type, &env));
    return test_support::to_json(ql::datum_t(std::move(batch), ql::configured_limits_t::unlimited));
  };
  // The first batch is scaled down, never below one element.
  EXPECT_EQ("[0]", next(ql::batch_type_t::NORMAL_FIRST));
  EXPECT_EQ("[1,2,3,4,5]", next(ql::batch_type_t::NORMAL));
  EXPECT_FALSE(stream.is_exhausted());
  EXPECT_EQ("[6,7,8,9,10]", next(ql::batch_type_t::NORMAL));
  EXPECT_EQ("[11]", next(ql::batch_type_t::NORMAL));
  EXPECT_TRUE(stream.is_exhausted());
  EXPECT_EQ("[]", next(ql::batch_type_t::NORMAL));
  EXPECT_EQ(ql::feed_type_t::not_feed, stream.cfeed_type());
}

}  // namespace
