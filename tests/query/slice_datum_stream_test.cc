// Slices: what a slice keeps of its source, how much it asks of the source at a time, whether it is endless, and
// which slices a changefeed can be started on.

#include "query/slice_datum_stream.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/range_datum_stream.hpp"
#include "query/stream_test_util.hpp"
#include "query/transform_test_util.hpp"
#include "query/vector_datum_stream.hpp"

namespace ql {
namespace {
namespace slice_datum_stream_test {

using test_support::computed;
using test_support::rows_of;
using test_support::script_stream_t;
using test_support::stream_script_t;
using test_support::text_of;

// Every element of the stream read in batches of at most two, as a JSON array.
std::string elements_of(datum_stream_t *s, env_t *env) {
  // The cap is smaller than some of the slices read here, so those take several reads. The
  // scripted source ignores it and hands out its batches whole, which leaves the cutting to the
  // slice.
  return test_support::read_all(s, env, batchspec_t::default_for(batch_type_t::NORMAL).capped_at(2));
}

TEST(SliceDatumStreamTest, KeepsThePositionsBetweenItsBounds) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  struct case_t {
    uint64_t left, right;
    const char *elements;
    // Whether the source is read at all.
    bool reads;
  };
  // The source hands out [0, 1], [2, 3, 4], [5], [6, 7].
  const std::vector<case_t> cases = {
      {0, 100, "[0,1,2,3,4,5,6,7]", true},
      // Skipping goes past a first batch that ends before the left bound.
      {3, 6, "[3,4,5]", true},
      {1, 2, "[1]", true},
      // The source ends before the left bound.
      {9, 12, "[]", true},
      // Empty slices read nothing.
      {4, 4, "[]", false},
      {5, 2, "[]", false},
  };
  for (const case_t &c : cases) {
    // A new script for each case, since reading uses up its batches. The stream holds a plain
    // pointer to it, so the script has to outlive the stream.
    stream_script_t script;
    script.batches = {rows_of("[0, 1]"), rows_of("[2, 3, 4]"), rows_of("[5]"), rows_of("[6, 7]")};
    counted_t<datum_stream_t> source = make_counted<script_stream_t>(&script);
    counted_t<datum_stream_t> slice = source->slice(c.left, c.right);
    EXPECT_EQ(c.elements, elements_of(slice.get(), env.get())) << c.left << ".." << c.right;
    // A slice ends at its right bound even when its source has more: 1..2 is done after one
    // element of eight.
    EXPECT_TRUE(slice->is_exhausted());
    // The script notes a batch type each time it is asked, so an empty list proves that the source
    // was left alone.
    EXPECT_EQ(c.reads, !script.batch_types.empty()) << c.left << ".." << c.right;
  }

  // The source is never asked for more than the slice still needs.
  stream_script_t script;
  // Three elements are needed and the reader caps a batch at two. The first request is for 2, the
  // second for the 1 that is left, and no third follows.
  script.batches = {rows_of("[0, 1]"), rows_of("[2]")};
  counted_t<datum_stream_t> slice = make_counted<script_stream_t>(&script)->slice(0, 3);
  elements_of(slice.get(), env.get());
  EXPECT_EQ((std::vector<int64_t>{2, 1}), script.max_els);
}

TEST(SliceDatumStreamTest, FirstBatchOfAFewRowsReadsTheSourceUnscaled) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  const batchspec_t first = batchspec_t::default_for(batch_type_t::NORMAL_FIRST);
  struct case_t {
    const char *what;
    uint64_t right;
    batchspec_t spec;
    feed_type_t feed;
    batch_type_t source_type;
  };
  // The source is asked for a NORMAL batch instead of a first one when the slice needs few rows. A
  // need of 1000 still counts as few and 1001 doesn't. The batch must also hold enough rows after
  // scaling down, and a feed keeps the type it was asked with.
  const std::vector<case_t> cases = {
      {"a first batch needing ten rows", 10, first, feed_type_t::not_feed, batch_type_t::NORMAL},
      {"a first batch needing a thousand rows", 1000, first, feed_type_t::not_feed, batch_type_t::NORMAL},
      {"a first batch needing more", 1001, first, feed_type_t::not_feed, batch_type_t::NORMAL_FIRST},
      // Eight rows scaled down by four leave two, fewer than the three needed.
      {"a first batch of few rows", 3, first.capped_at(8), feed_type_t::not_feed, batch_type_t::NORMAL_FIRST},
      {"a first batch of a feed", 10, first, feed_type_t::point, batch_type_t::NORMAL_FIRST},
      {"a later batch", 10, batchspec_t::default_for(batch_type_t::NORMAL), feed_type_t::not_feed,
       batch_type_t::NORMAL},
  };
  for (const case_t &c : cases) {
    stream_script_t script;
    script.feed = c.feed;
    script.batches = {rows_of("[0, 1]")};
    // The slice starts at 0, so its right bound is also the number of rows it needs.
    counted_t<datum_stream_t> slice = make_counted<script_stream_t>(&script)->slice(0, c.right);
    // The batch has to be requested before the recorded types are looked at, as the source notes
    // its type when it is read.
    EXPECT_EQ("[0,1]", text_of(slice->next_batch(env.get(), c.spec))) << c.what;
    ASSERT_FALSE(script.batch_types.empty()) << c.what;
    EXPECT_EQ(c.source_type, script.batch_types[0]) << c.what;
  }
}

TEST(SliceDatumStreamTest, EndlessOnlyWithoutEnd) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  // Counts up from 0 without end, so the elements of a slice equal their positions.
  const auto endless = [] { return make_counted<range_datum_stream_t>(true, 0, 0, backtrace_id_t(1)); };
  // The largest size_t as the right bound stands for no end. A left bound of 2 drops elements but
  // leaves the stream endless.
  EXPECT_TRUE(endless()->slice(2, std::numeric_limits<size_t>::max())->is_infinite());
  counted_t<datum_stream_t> ended = endless()->slice(2, 5);
  EXPECT_FALSE(ended->is_infinite());
  // Collecting into an array has to reach an end, which the right bound of 5 provides.
  EXPECT_EQ("[2,3,4]", test_support::to_json(ended->to_array(env.get())->as_datum()));
}

TEST(SliceDatumStreamTest, ChangefeedsOnLimitsOfRanges) {
  // A range over all keys without a table behind it, which is enough here because the specs are
  // inspected and no feed is opened.
  const changefeed::keyspec_t range_spec(
      changefeed::keyspec_t::range_t{{}, std::nullopt, sorting_t::ASCENDING, datumspec_t(datum_range_t::universe())},
      counted_t<base_table_t>(), "t");
  // Eager rows with an optional changefeed source; std::nullopt gives rows that can't be watched.
  const auto rows = [&](std::optional<changefeed::keyspec_t> spec) {
    return make_counted<vector_datum_stream_t>(backtrace_id_t(1), rows_of("[1, 2, 3]"), std::move(spec));
  };
  // Accepts every row, as its presence among the transformations matters here and not its result.
  const auto filter = test_support::filter_of(computed([](const datum_t &) { return datum_t::boolean(true); }));

  counted_t<datum_stream_t> limited = rows(range_spec)->slice(0, 2);
  // The filter is added after the slice and still ends up among the transforms of the limit's
  // range, so a filter may follow a limit. A map in the same place is refused below.
  limited->add_transformation(filter, backtrace_id_t(2));
  const std::vector<changefeed::changespec_t> specs = limited->changespecs();
  ASSERT_EQ(1u, specs.size());
  // get_if gives null for another kind of spec, so the assertion has to come before limit is used.
  const auto *limit = std::get_if<changefeed::keyspec_t::limit_t>(&specs[0].keyspec.spec);
  ASSERT_NE(nullptr, limit);
  EXPECT_EQ(2u, limit->limit);
  EXPECT_EQ(1u, limit->range.transforms.size());
  EXPECT_EQ("t", specs[0].keyspec.table_name);
  // The spec refers to the slice itself and not to the rows it was cut from.
  EXPECT_EQ(limited.get(), specs[0].stream.get());

  struct case_t {
    const char *what;
    counted_t<datum_stream_t> stream;
    const char *message;
  };
  counted_t<datum_stream_t> mapped = rows(range_spec)->slice(0, 2);
  // The function returns its row unchanged and is refused all the same, so the kind of
  // transformation decides.
  mapped->add_transformation(test_support::map_of(computed([](const datum_t &d) { return d; })), backtrace_id_t(2));
  // A slice counts as a limit when it starts at 0 and its source watches a range. The size must
  // also fit in 32 bits: 1 << 32 is 4294967296, one more than the largest allowed. The shift is
  // done on a uint64_t because it would overflow a 32-bit int.
  const std::vector<case_t> cases = {
      {"a map after the limit", mapped,
       "Changefeeds are not supported on queries that have a transformation following a `limit` term.  "
       "Transformations include terms such as `filter`, `map`, `pluck`, etc.  Consider moving the transformation "
       "before the `limit` term."},
      {"a slice from 1", rows(range_spec)->slice(1, 2), "Cannot call `changes` on an eager stream."},
      {"a point", rows(changefeed::keyspec_t(changefeed::keyspec_t::point_t{datum_t(1.0)}, {}, "t"))->slice(0, 2),
       "Cannot call `changes` on an eager stream."},
      {"more than a limit holds", rows(range_spec)->slice(0, uint64_t{1} << 32),
       "Cannot call `changes` on a slice with size > 4294967295 (got 4294967296)."},
      {"rows without a source", rows(std::nullopt)->slice(0, 2), "Cannot call `changes` on this stream."},
      {"an array", test_support::array_stream("[1]")->slice(0, 2), "Cannot call `changes` on an eager stream."},
  };
  for (const case_t &c : cases) {
    try {
      // The refusal comes when the specs are asked for, as all these slices were built without an
      // error.
      c.stream->changespecs();
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type()) << c.what;
      EXPECT_STREQ(c.message, e.what()) << c.what;
    }
  }
}

}  // namespace slice_datum_stream_test
}  // namespace
}  // namespace ql
