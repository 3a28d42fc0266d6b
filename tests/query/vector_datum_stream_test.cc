// Rows in memory: handed out without a batch while untransformed, and a changefeed on them transforms its changes
// as the rows are transformed.

#include "query/vector_datum_stream.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "query/eval_test_util.hpp"
#include "query/stream_test_util.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace vector_datum_stream_test {

// Takes one row from a stream of three, adds a doubling map, reads the rest and checks that the
// changespec carries that map. The order of the calls matters, since the map applies only to rows
// read after it was added.
TEST(VectorDatumStreamTest, ChangefeedsCarryTheTransformations) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<datum_stream_t> rows = make_counted<vector_datum_stream_t>(
      backtrace_id_t(1), test_support::rows_of("[1, 2, 3]"),
      changefeed::keyspec_t(
          changefeed::keyspec_t::range_t{
              {}, std::nullopt, sorting_t::UNORDERED, datumspec_t(datum_range_t::universe())},
          counted_t<base_table_t>(), "t"));
  // This row leaves before the map is added and stays 1; the remaining 2 and 3 come out as 4 and
  // 6.
  EXPECT_EQ(datum_t(1.0), rows->next(env.get(), batchspec_t::all()));
  rows->add_transformation(
      test_support::map_of(test_support::computed([](const datum_t &d) { return datum_t(d.as_num() * 2); })),
      backtrace_id_t(2));
  EXPECT_EQ("[4,6]", test_support::read_all(rows.get(), env.get(), batchspec_t::all()));
  const std::vector<changefeed::changespec_t> specs = rows->changespecs();
  // These are ASSERTs because the lines after them index or dereference what was checked.
  ASSERT_EQ(1u, specs.size());
  const auto *range = std::get_if<changefeed::keyspec_t::range_t>(&specs[0].keyspec.spec);
  ASSERT_NE(nullptr, range);
  ASSERT_EQ(1u, range->transforms.size());
  EXPECT_TRUE(std::holds_alternative<map_wire_func_t>(range->transforms[0]));
  // The spec refers to the very stream that was read, not to a copy.
  EXPECT_EQ(rows.get(), specs[0].stream.get());
}

}  // namespace vector_datum_stream_test
}  // namespace
}  // namespace ql
