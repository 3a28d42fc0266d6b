// Rows selected one at a time over a table held in memory: read at most once, written as a batch of one row (a row
// selected by key read first only when the replacement runs here), and watched as a point or a limit of one.

#include "query/single_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/memory_table.hpp"
#include "query/sanity_check_util.hpp"
#include "query/table.hpp"
#include "query/table_test_util.hpp"

namespace ql {
namespace {
namespace single_selection_test {

using test_support::parse_json;
using test_support::to_json;

// Two rows that differ in their key alone, behind a table whose storage records the reads and
// writes it gets. The tests check results through the selection and the work done through access.
struct fixture_t {
  fixture_t() {
    access->put(parse_json(R"({"id": 1, "v": 0})"));
    access->put(parse_json(R"({"id": 2, "v": 0})"));
  }

  std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<test_support::memory_table_t> access = make_counted<test_support::memory_table_t>();
  // Declared after access because members are initialized in declaration order and the table is
  // built on it. Its backtrace 3 differs from the 6 given to the selections, so a mix-up of the
  // two would show.
  counted_t<table_t> table = make_counted<table_t>(
      counted_t<base_table_t>(access), make_counted<const db_t>(generate_uuid(), name_string_t::guarantee_valid("d")),
      "t", read_mode_t::MAJORITY, backtrace_id_t(3));
};

TEST(SingleSelectionTest, ASelectionByKeyReadsItsRowOnce) {
  fixture_t f;
  auto selection = single_selection_t::from_key(f.env.get(), backtrace_id_t(6), f.table, datum_t(2.0));
  // Making the selection reads nothing; the read waits for the first get().
  EXPECT_TRUE(f.access->point_reads.empty());
  EXPECT_EQ(R"({"id":2,"v":0})", to_json(selection->get()));
  EXPECT_EQ(R"({"id":2,"v":0})", to_json(selection->get()));
  // Two calls of get() led to one read, so the second was answered from the row already held.
  ASSERT_EQ(1u, f.access->point_reads.size());
  // The read mode comes from the table, as the selection is given none of its own.
  EXPECT_EQ(read_mode_t::MAJORITY, f.access->point_read_modes[0]);
  EXPECT_EQ(6u, selection->get_bt().get());
  EXPECT_EQ(f.table.get(), selection->get_tbl().get());

  const changefeed::keyspec_t spec = selection->get_spec();
  // 3 is the position of point_t in the variant. Stopping here on a mismatch keeps the std::get
  // below from throwing.
  ASSERT_EQ(3u, spec.spec.index());
  EXPECT_EQ(datum_t(2.0), std::get<changefeed::keyspec_t::point_t>(spec.spec).key);
  // The watch holds the underlying table access, not the table_t wrapped around it.
  EXPECT_EQ(f.access.get(), spec.table.get());
  EXPECT_EQ("t", spec.table_name);
}

TEST(SingleSelectionTest, ASelectionOfARowReadsNothing) {
  fixture_t f;
  // No row with key 5 is stored, so the result can't have come from the table.
  auto selection =
      single_selection_t::from_row(f.env.get(), backtrace_id_t(6), f.table, parse_json(R"({"id": 5, "v": 7})"));
  EXPECT_EQ(R"({"id":5,"v":7})", to_json(selection->get()));
  EXPECT_TRUE(f.access->point_reads.empty());
  EXPECT_EQ(datum_t(5.0), std::get<changefeed::keyspec_t::point_t>(selection->get_spec().spec).key);

  // The key is taken from the row while the selection is made, so a row without an id fails in
  // from_row, before any read.
  test_support::expect_sanity_failure(
      [&] { single_selection_t::from_row(f.env.get(), backtrace_id_t(6), f.table, parse_json(R"({"v": 7})")); },
      "d.has()");
}

TEST(SingleSelectionTest, AReplacementThatRunsOnTheTableSendsOnlyTheKey) {
  fixture_t f;
  auto selection = single_selection_t::from_key(f.env.get(), backtrace_id_t(6), f.table, datum_t(1.0));
  // A function that is always deterministic may run where the data is, so the row needn't be
  // fetched first.
  const auto func = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::always);
  EXPECT_EQ(R"({"replaced":1})",
            to_json(selection->replace(func, false, durability_choice_t::SOFT, return_changes_t::NO)));
  EXPECT_TRUE(f.access->point_reads.empty());
  ASSERT_EQ(1u, f.access->replace_writes.size());
  // The write carries key 1 and no row.
  EXPECT_EQ(std::vector<datum_t>{datum_t(1.0)}, f.access->replace_writes[0]);
  EXPECT_EQ(std::vector<durability_choice_t>{durability_choice_t::SOFT}, f.access->write_durabilities);
}

TEST(SingleSelectionTest, AReplacementThatRunsHereReadsTheRowFirst) {
  fixture_t f;
  auto selection = single_selection_t::from_key(f.env.get(), backtrace_id_t(6), f.table, datum_t(1.0));
  // The same merge marked as not deterministic has to run here: the row is read, the function is
  // called once, and the finished row is written.
  const auto func = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::no);
  EXPECT_EQ(R"({"changes":[{"new_val":{"id":1,"v":1},"old_val":{"id":1,"v":0}}],"replaced":1})",
            to_json(selection->replace(func, true, durability_choice_t::DEFAULT, return_changes_t::ALWAYS)));
  EXPECT_EQ(1u, f.access->point_reads.size());
  EXPECT_EQ(1, func->calls);
  // The result arrives as an insert of the whole row, where the test above saw a replacement by
  // key.
  ASSERT_EQ(1u, f.access->insert_writes.size());
  EXPECT_EQ(R"({"id":1,"v":1})", to_json(f.access->insert_writes[0].at(0)));
}

// Sorts the whole table by the index, so the selected row is the largest in descending order and
// the smallest in ascending order. The message is kept for the case that the slice turns out
// empty.
counted_t<single_selection_t> first_of(fixture_t *f, sorting_t sorting, const std::string &index = "id") {
  auto slice = make_counted<table_slice_t>(f->table)->with_sorting(index, sorting);
  return single_selection_t::from_slice(f->env.get(), backtrace_id_t(6), slice,
                                        "`min` found no entries in the specified index.");
}

TEST(SingleSelectionTest, AnExtremeSelectionReadsTheFirstRowOfTheSliceOnce) {
  fixture_t f;
  auto largest = first_of(&f, sorting_t::DESCENDING);
  EXPECT_EQ(R"({"id":2,"v":0})", to_json(largest->get()));
  EXPECT_EQ(R"({"id":2,"v":0})", to_json(largest->get()));
  ASSERT_EQ(1u, f.access->index_reads.size());
  EXPECT_EQ(sorting_t::DESCENDING, f.access->index_reads[0].sorting);
  EXPECT_EQ(6u, f.access->index_reads[0].bt);
  EXPECT_EQ(f.table.get(), largest->get_tbl().get());
  // A separate selection, which makes an index read of its own, so it has to come after the count
  // above is checked.
  EXPECT_EQ(R"({"id":1,"v":0})", to_json(first_of(&f, sorting_t::ASCENDING)->get()));
}

TEST(SingleSelectionTest, AnEmptySliceRaisesTheStoredMessageAtEveryRead) {
  fixture_t f;
  f.access->rows.clear();
  auto selection = first_of(&f, sorting_t::ASCENDING);
  // An empty result isn't remembered. The second attempt reads the index again and raises the same
  // error, hence two index reads below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      selection->get();
      ADD_FAILURE() << "no error raised";
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_STREQ("`min` found no entries in the specified index.", e.what());
      EXPECT_EQ(6u, e.backtrace().get());
    }
  }
  EXPECT_EQ(2u, f.access->index_reads.size());
}

TEST(SingleSelectionTest, AnExtremeSelectionReadsBeforeEveryReplacement) {
  fixture_t f;
  auto selection = first_of(&f, sorting_t::DESCENDING);
  // This function could run on the table, but the key of an extreme row is unknown until the index
  // has been read. One index read finds key 2, and the replacement is then sent by that key.
  const auto func = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::always);
  EXPECT_EQ(R"({"replaced":1})",
            to_json(selection->replace(func, false, durability_choice_t::DEFAULT, return_changes_t::NO)));
  EXPECT_EQ(1u, f.access->index_reads.size());
  ASSERT_EQ(1u, f.access->replace_writes.size());
  EXPECT_EQ(std::vector<datum_t>{datum_t(2.0)}, f.access->replace_writes[0]);
  EXPECT_EQ(R"({"id":2,"v":1})", to_json(f.access->rows.at(datum_t(2.0))));
}

TEST(SingleSelectionTest, AnExtremeSelectionIsWatchedAsALimitOfOne) {
  fixture_t f;
  const changefeed::keyspec_t primary = first_of(&f, sorting_t::DESCENDING)->get_spec();
  // 2 is the position of limit_t in the variant: the extreme row may change as rows come and go,
  // so no fixed key can be watched.
  ASSERT_EQ(2u, primary.spec.index());
  const auto &limit = std::get<changefeed::keyspec_t::limit_t>(primary.spec);
  EXPECT_EQ(1u, limit.limit);
  // Sorting by the primary key leaves the index name unset, while the secondary index "v" below is
  // named.
  EXPECT_FALSE(limit.range.sindex.has_value());
  EXPECT_EQ(sorting_t::DESCENDING, limit.range.sorting);
  EXPECT_EQ(f.access.get(), primary.table.get());

  const changefeed::keyspec_t secondary = first_of(&f, sorting_t::ASCENDING, "v")->get_spec();
  EXPECT_EQ(std::optional<std::string>("v"), std::get<changefeed::keyspec_t::limit_t>(secondary.spec).range.sindex);
}

}  // namespace single_selection_test
}  // namespace
}  // namespace ql
