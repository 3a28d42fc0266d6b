// The stream over an array read batch by batch and row by row.

#include "qmo_protocol/array_datum_stream.hpp"
#include "qmo_protocol/datum_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/eval_test_util.hpp"

namespace ql {
namespace {

// Three elements under a cap of two give batches of 2, 1 and then 0: reading past the end is an
// empty batch, not an error.
TEST(DatumStreamTest, AnArrayIsReadInBatchesOfAtMostTheCap) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  array_datum_stream_t batches(test_support::parse_json("[1, 2, 3]"), backtrace_id_t(1));
  const batchspec_t two = batchspec_t::all().capped_at(2);
  EXPECT_EQ(2u, batches.next_batch(env.get(), two).size());
  EXPECT_FALSE(batches.is_exhausted());
  EXPECT_EQ(std::vector<datum_t>{datum_t(3.0)}, batches.next_batch(env.get(), two));
  EXPECT_TRUE(batches.is_exhausted());
  EXPECT_TRUE(batches.next_batch(env.get(), two).empty());
  EXPECT_EQ(feed_type_t::not_feed, batches.cfeed_type());

  // A second stream is needed because the first is used up. `next` hands out single rows even
  // though the batch settings allow two.
  array_datum_stream_t rows(test_support::parse_json("[1, 2, 3]"), backtrace_id_t(1));
  for (double expected : {1.0, 2.0, 3.0}) {
    EXPECT_EQ(datum_t(expected), rows.next(env.get(), two));
  }
  // The end shows as a datum without a value, and it stays so on a further call with other limits.
  EXPECT_FALSE(rows.next(env.get(), two).has());
  EXPECT_FALSE(rows.next(env.get(), batchspec_t::all()).has());
}

}  // namespace
}  // namespace ql
