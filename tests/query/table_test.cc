// Table values over a table held in memory: the names reads pass, the index, range and order a slice reads with,
// the refusals of a second ordering or range or of two indexes, and what a changefeed over a slice watches.

#include "query/table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/memory_table.hpp"
#include "query/sanity_check_util.hpp"

namespace ql {
namespace {
namespace table_test {

using test_support::parse_json;

// Three rows sit in `access`, and `table` is built over that same object, so what a test asks of
// the table or of a slice can be checked in the reads and syncs `access` records. The members are
// initialized before the constructor body runs, so `access` already exists when the rows are put.
struct fixture_t {
  fixture_t() {
    access->put(parse_json(R"({"id": 1, "v": "a"})"));
    access->put(parse_json(R"({"id": 2, "v": "b"})"));
    access->put(parse_json(R"({"id": 3, "v": "c"})"));
  }

  // Each call gives a fresh slice over the shared table, with no index, order or range chosen yet;
  // read as it is, it uses index "id", unordered, over the universe range.
  counted_t<table_slice_t> whole() { return make_counted<table_slice_t>(table); }

  std::unique_ptr<env_t> env = test_support::minimal_env();
  // Must stay declared above `table`: members are initialized in declaration order, and the
  // initializer of `table` uses this pointer.
  counted_t<test_support::memory_table_t> access = make_counted<test_support::memory_table_t>();
  // The tests rely on two of these values: OUTDATED has to reach every recorded read mode, and
  // position 3 is where refused narrowing steps must point.
  counted_t<table_t> table = make_counted<table_t>(
      counted_t<base_table_t>(access), make_counted<const db_t>(generate_uuid(), name_string_t::guarantee_valid("d")),
      "t", read_mode_t::OUTDATED, backtrace_id_t(3));
};

// Closed on the left and open at the maximum, so from(2) takes in the key 2 itself.
datum_range_t from(double left) {
  return datum_range_t(datum_t(left), key_range_t::closed, datum_t::maxval(), key_range_t::open);
}

TEST(TableTest, ReadsNameTheTableByDatabaseAndNameWithItsReadMode) {
  fixture_t f;
  EXPECT_EQ("d.t", f.table->display_name());
  EXPECT_EQ("id", f.table->get_pkey());
  EXPECT_EQ(f.access->get_table_id(), f.table->get_table_id());

  EXPECT_EQ(R"({"id":2,"v":"b"})", test_support::to_json(f.table->get_row(f.env.get(), datum_t(2.0))));
  // A missing key reads as null rather than failing, and the miss is recorded too, which is why
  // two point reads are expected below.
  EXPECT_EQ("null", test_support::to_json(f.table->get_row(f.env.get(), datum_t(9.0))));
  // ASSERT, not EXPECT: the next line indexes the vector and must not run if it is empty.
  ASSERT_EQ(2u, f.access->point_read_modes.size());
  EXPECT_EQ(read_mode_t::OUTDATED, f.access->point_read_modes[0]);

  // Each key carries the number of times its row is to come back: 1 once and 3 twice, so three
  // rows from two keys.
  datumspec_t::values_t keys{{datum_t(1.0), 1}, {datum_t(3.0), 2}};
  const datum_t all = f.table->get_all(f.env.get(), datumspec_t(keys), "id", backtrace_id_t(8))->as_array(f.env.get());
  EXPECT_EQ(R"([{"id":1,"v":"a"},{"id":3,"v":"c"},{"id":3,"v":"c"}])", test_support::to_json(all));
  ASSERT_EQ(1u, f.access->index_reads.size());
  const test_support::memory_table_t::index_read_t &read = f.access->index_reads[0];
  EXPECT_EQ("id", read.index_name);
  // The read carries the position given to get_all, 8, not the table's own 3.
  EXPECT_EQ(8u, read.bt);
  EXPECT_EQ("d.t", read.table_name);
  EXPECT_EQ(sorting_t::UNORDERED, read.sorting);
  EXPECT_EQ(read_mode_t::OUTDATED, read.read_mode);

  // A sync is a hard one.
  EXPECT_TRUE(f.table->sync(f.env.get()));
  EXPECT_EQ(std::vector<durability_choice_t>{durability_choice_t::HARD}, f.access->syncs);
}

// A slice narrowed step by step: each step either succeeds, or fails with the message at the table's position.
struct narrowing_case_t {
  const char *name;
  std::function<counted_t<table_slice_t>(counted_t<table_slice_t>)> narrow;
  // On success: the index, order and range of the read.
  std::string index;
  sorting_t sorting;
  // Compared as printed text, the form in which the read is recorded.
  std::string range;
  // On failure: the message.
  std::string error;
};

TEST(TableTest, ASliceTakesOneOrderingAndOneRangeOnTheSameIndex) {
  const std::string universe = datum_range_t::universe().print();
  const std::string from_two = from(2).print();
  // In the refused cases the index, order and range are fillers, since only the catch block's
  // checks apply to them. The order of the steps matters to the message: it names the later step's
  // index first, then the one already taken.
  const std::vector<narrowing_case_t> cases = {
      {"whole table", [](auto s) { return s; }, "id", sorting_t::UNORDERED, universe, ""},
      {"order then range",
       [](auto s) { return s->with_sorting("a", sorting_t::DESCENDING)->with_bounds("a", from(2)); }, "a",
       sorting_t::DESCENDING, from_two, ""},
      {"range then order", [](auto s) { return s->with_bounds("a", from(2))->with_sorting("a", sorting_t::ASCENDING); },
       "a", sorting_t::ASCENDING, from_two, ""},
      {"primary key named", [](auto s) { return s->with_bounds("id", from(2)); }, "id", sorting_t::UNORDERED, from_two,
       ""},
      {"range on a, order by b",
       [](auto s) { return s->with_bounds("a", from(2))->with_sorting("b", sorting_t::ASCENDING); }, "",
       sorting_t::UNORDERED, "", "Cannot order by index `b` after calling BETWEEN on index `a`."},
      {"order by a, range on b",
       [](auto s) { return s->with_sorting("a", sorting_t::ASCENDING)->with_bounds("b", from(2)); }, "",
       sorting_t::UNORDERED, "", "Cannot call BETWEEN on index `b` after ordering on index `a`."},
      {"two ranges", [](auto s) { return s->with_bounds("a", from(2))->with_bounds("a", from(3)); }, "",
       sorting_t::UNORDERED, "", "Cannot perform multiple BETWEENs on the same table."},
      {"two orderings",
       [](auto s) { return s->with_sorting("a", sorting_t::ASCENDING)->with_sorting("a", sorting_t::DESCENDING); }, "",
       sorting_t::UNORDERED, "", "Cannot perform multiple indexed ORDER_BYs on the same table."},
  };
  for (const narrowing_case_t &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the count of index reads at one.
    fixture_t f;
    try {
      counted_t<table_slice_t> slice = c.narrow(f.whole());
      // Reaching this line means no step threw, which is right only for a case without an expected
      // message.
      EXPECT_TRUE(c.error.empty()) << "no error raised";
      slice->as_seq(f.env.get(), backtrace_id_t(5));
      ASSERT_EQ(1u, f.access->index_reads.size());
      EXPECT_EQ(c.index, f.access->index_reads[0].index_name);
      EXPECT_EQ(c.sorting, f.access->index_reads[0].sorting);
      EXPECT_EQ(c.range, f.access->index_reads[0].range);
      EXPECT_EQ(5u, f.access->index_reads[0].bt);
    } catch (const exc_t &e) {
      // A success case that throws fails here as well, because its expected message is empty.
      EXPECT_EQ(c.error, e.what());
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      // The refusal points at the table's position 3; the 5 passed to as_seq belongs to the read
      // alone.
      EXPECT_EQ(3u, e.backtrace().get());
    }
  }
}

TEST(TableTest, ASliceNamingAnIndexWithoutOrderOrRangeIsABrokenInvariant) {
  fixture_t f;
  // Built directly, the slice has an index name but neither an order nor a range to account for
  // it, unlike the slices narrowed from whole().
  auto slice = make_counted<table_slice_t>(f.table, std::string("a"));
  // A slice that names an index and is not yet ordered must have got that index from a range, so
  // with_sorting checks the bounds; with_bounds mirrors this by checking the order.
  test_support::expect_sanity_failure([&] { slice->with_sorting("b", sorting_t::ASCENDING); },
                                      "idx_legal || !bounds.is_universe()");
  test_support::expect_sanity_failure([&] { slice->with_bounds("b", from(1)); },
                                      "idx_legal || sorting != sorting_t::UNORDERED");
}

TEST(TableTest, AChangefeedOverASliceNamesOnlyASecondaryIndex) {
  fixture_t f;
  // Naming "id" explicitly still leaves `sindex` empty, while the order and the range are carried
  // into the spec.
  const changefeed::keyspec_t::range_t primary =
      f.whole()->with_sorting("id", sorting_t::DESCENDING)->with_bounds("id", from(2))->get_change_spec();
  EXPECT_FALSE(primary.sindex.has_value());
  EXPECT_EQ(sorting_t::DESCENDING, primary.sorting);
  EXPECT_EQ(from(2).print(), primary.datumspec.enclosing_range().print());

  const changefeed::keyspec_t::range_t secondary = f.whole()->with_bounds("a", from(1))->get_change_spec();
  EXPECT_EQ(std::optional<std::string>("a"), secondary.sindex);
  EXPECT_EQ(sorting_t::UNORDERED, secondary.sorting);

  // With no range step the spec watches the whole universe.
  EXPECT_TRUE(f.whole()->get_change_spec().datumspec.is_universe());
}

TEST(TableTest, ATableKindWithoutReadersRefusesThem) {
  fixture_t f;
  // The refusal is a sanity failure, not a query error, and its condition is plainly `false`, so
  // it does not depend on the range or index passed here.
  test_support::expect_sanity_failure(
      [&] { f.table->get_reader(f.env.get(), datumspec_t(datum_range_t::universe()), "id", backtrace_id_t(4)); },
      "false");
}

}  // namespace table_test
}  // namespace
}  // namespace ql
