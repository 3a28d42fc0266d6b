// Folds with emit functions: what each step and the final emit hand out, across source batches; emits that are not
// arrays; endless sources read whole.

#include "query/fold_datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datum/datum_builder.hpp"
#include "query/eval_test_util.hpp"
#include "query/stream_test_util.hpp"

namespace ql {
namespace {
namespace fold_datum_stream_test {

using test_support::args_func;
using test_support::rows_of;
using test_support::script_stream_t;
using test_support::stream_script_t;
using test_support::text_of;

// (accumulator, row) -> accumulator + row.
counted_t<const func_t> adding() {
  return args_func([](const std::vector<datum_t> &a) { return datum_t(a.at(0).as_num() + a.at(1).as_num()); });
}
// The argument at `i`, in an array of one.
counted_t<const func_t> one_of(size_t i) {
  return args_func([i](const std::vector<datum_t> &a) { return make_array_datum({a.at(i)}); });
}

counted_t<datum_stream_t> fold_over(counted_t<datum_stream_t> source, counted_t<const func_t> emit,
                                    counted_t<const func_t> final_emit) {
  return make_counted<fold_datum_stream_t>(std::move(source), datum_t(0.0), adding(), std::move(emit),
                                           std::move(final_emit), backtrace_id_t(5));
}

TEST(FoldDatumStreamTest, EmitsEachStepThenTheFinalEmit) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  struct case_t {
    bool final_emit;
    const char *expected;
  };
  for (const case_t &c : {case_t{false, "[1,3,6]"}, case_t{true, "[1,3,6,6]"}}) {
    stream_script_t script;
    script.batches = {rows_of("[1]"), rows_of("[2, 3]")};
    counted_t<datum_stream_t> fold = fold_over(make_counted<script_stream_t>(&script), one_of(2),
                                               c.final_emit ? one_of(0) : counted_t<const func_t>());
    EXPECT_EQ(c.expected,
              test_support::read_all(fold.get(), env.get(), batchspec_t::default_for(batch_type_t::NORMAL)));
    EXPECT_TRUE(fold->is_exhausted());
  }

  // Read whole, over a source that is too.
  counted_t<datum_stream_t> whole = fold_over(test_support::array_stream("[1, 2, 3]"), one_of(2), one_of(0));
  EXPECT_EQ("[1,3,6,6]", test_support::to_json(whole->to_array(env.get())->as_datum()));

  // An empty source still gives the final emit of the base.
  counted_t<datum_stream_t> empty = fold_over(test_support::array_stream("[]"), one_of(2), one_of(0));
  EXPECT_EQ("[0]", text_of(empty->next_batch(env.get(), batchspec_t::all())));
  EXPECT_TRUE(empty->next_batch(env.get(), batchspec_t::all()).empty());
}

TEST(FoldDatumStreamTest, RefusesNonArrayEmitsAndEndlessSourcesReadWhole) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<datum_stream_t> number_emit = fold_over(
      test_support::array_stream("[1]"), args_func([](const std::vector<datum_t> &) { return datum_t(1.0); }), {});
  try {
    number_emit->next_batch(env.get(), batchspec_t::all());
    ADD_FAILURE() << "a number was emitted";
  } catch (const exc_t &e) {
    EXPECT_STREQ("Expected type ARRAY but found NUMBER.", e.what());
  }

  stream_script_t feed;
  feed.feed = feed_type_t::stream;
  feed.batches = {rows_of("[1]")};
  counted_t<datum_stream_t> over_feed = fold_over(make_counted<script_stream_t>(&feed), one_of(2), {});
  EXPECT_TRUE(over_feed->is_infinite());
  EXPECT_EQ(feed_type_t::stream, over_feed->cfeed_type());
  try {
    over_feed->next_batch(env.get(), batchspec_t::all());
    ADD_FAILURE() << "a changefeed was folded whole";
  } catch (const exc_t &e) {
    EXPECT_STREQ(
        "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it to an "
        "array.",
        e.what());
  }
  EXPECT_EQ("[1]", text_of(over_feed->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL))));
  // An empty first batch of the changefeed ends a first batch empty.
  EXPECT_EQ("[]", text_of(over_feed->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL_FIRST))));
}

}  // namespace fold_datum_stream_test
}  // namespace
}  // namespace ql
