// Maps over several sequences: one call per element of each, ending with the shortest; arrays and endlessness
// follow the sources; an endless map refuses reads of the whole.

#include "query/map_datum_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "query/eval_test_util.hpp"
#include "query/range_datum_stream.hpp"
#include "query/stream_test_util.hpp"
#include "query/terminal_spec.hpp"

namespace ql {
namespace {
namespace map_datum_stream_test {

counted_t<const func_t> sum_of_args() {
  return test_support::args_func([](const std::vector<datum_t> &args) {
    double sum = 0;
    for (const datum_t &a : args) sum += a.as_num();
    return datum_t(sum);
  });
}

counted_t<datum_stream_t> map_of(std::vector<counted_t<datum_stream_t>> streams) {
  return make_counted<map_datum_stream_t>(std::move(streams), sum_of_args(), backtrace_id_t(2));
}

counted_t<datum_stream_t> endless() { return make_counted<range_datum_stream_t>(true, 100, 0, backtrace_id_t(1)); }

TEST(MapDatumStreamTest, EndsWithTheShortestSource) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<datum_stream_t> arrays =
      map_of({test_support::array_stream("[1, 2, 3]"), test_support::array_stream("[10, 20, 30, 40, 50]")});
  EXPECT_TRUE(arrays->is_array());
  EXPECT_FALSE(arrays->is_infinite());
  EXPECT_EQ("[11,22,33]", test_support::to_json(arrays->as_array(env.get())));

  counted_t<datum_stream_t> mixed = map_of({endless(), test_support::array_stream("[1, 2]")});
  EXPECT_FALSE(mixed->is_array());
  EXPECT_FALSE(mixed->is_infinite());
  // Read whole: the endless source is read in client batches.
  EXPECT_EQ("[101,103]", test_support::to_json(mixed->to_array(env.get())->as_datum()));
  EXPECT_TRUE(mixed->is_exhausted());

  counted_t<datum_stream_t> both = map_of({endless(), endless()});
  EXPECT_TRUE(both->is_infinite());
  EXPECT_EQ("[200,202]", test_support::text_of(
                             both->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL).capped_at(2))));
  try {
    both->run_terminal(env.get(), terminal_spec_t(count_wire_func_t()));
    ADD_FAILURE() << "an endless map was counted";
  } catch (const exc_t &e) {
    EXPECT_STREQ(
        "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it to an "
        "array.",
        e.what());
  }
}

// Over a changefeed that has nothing yet, a batch ends and the arguments gathered so far wait for the next one.
TEST(MapDatumStreamTest, ArgumentsSurviveAnEmptyChangefeedBatch) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  test_support::stream_script_t feed;
  feed.feed = feed_type_t::stream;
  feed.batches = {
      test_support::rows_of("[100]"), {}, test_support::rows_of("[200]"), {}, test_support::rows_of("[300]")};
  counted_t<datum_stream_t> m =
      map_of({test_support::array_stream("[1, 2, 3]"), make_counted<test_support::script_stream_t>(&feed)});
  EXPECT_EQ(feed_type_t::stream, m->cfeed_type());
  const batchspec_t first = batchspec_t::default_for(batch_type_t::NORMAL_FIRST);
  EXPECT_EQ("[101]", test_support::text_of(m->next_batch(env.get(), first)));
  EXPECT_EQ("[202]", test_support::text_of(m->next_batch(env.get(), first)));
  // The array's last element, taken before the changefeed had anything, is still paired.
  EXPECT_FALSE(m->is_exhausted());
  EXPECT_EQ("[303]", test_support::text_of(m->next_batch(env.get(), first)));
  EXPECT_TRUE(m->is_exhausted());
}

}  // namespace map_datum_stream_test
}  // namespace
}  // namespace ql
