// The streams over one source: offsets of the elements that pass a predicate, ordered distinct, and the sort of
// each group of equal index values; positions and the last value carry across source batches.

#include "query/wrapper_datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/indexed_sort_datum_stream.hpp"
#include "query/order_util.hpp"
#include "query/stream_test_util.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace wrapper_datum_stream_test {

using test_support::read_all;
using test_support::rows_of;
using test_support::script_stream_t;
using test_support::stream_script_t;
using test_support::text_of;

TEST(WrapperDatumStreamTest, OffsetsAndOrderedDistinctAcrossSourceBatches) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  stream_script_t offsets_script;
  offsets_script.batches = {rows_of("[1, 2]"), rows_of("[3]"), rows_of("[2]")};
  counted_t<datum_stream_t> offsets =
      make_counted<script_stream_t>(&offsets_script)->offsets_of(test_support::computed([](const datum_t &d) {
        return datum_t::boolean(d.as_num() == 2);
      }));
  EXPECT_EQ("[1,3]", read_all(offsets.get(), env.get(), batchspec_t::all()));
  EXPECT_TRUE(offsets->is_exhausted());

  stream_script_t distinct_script;
  distinct_script.batches = {rows_of("[1, 1]"), rows_of("[1, 2]"), rows_of("[2, 1]")};
  counted_t<datum_stream_t> distinct = make_counted<script_stream_t>(&distinct_script)->ordered_distinct();
  EXPECT_EQ("[1,2,1]", read_all(distinct.get(), env.get(), batchspec_t::all()));

  // They are arrays as their source is.
  EXPECT_TRUE(test_support::array_stream("[1]")->ordered_distinct()->is_array());
  EXPECT_EQ("[1,2]",
            test_support::to_json(test_support::array_stream("[1, 1, 2]")->ordered_distinct()->as_array(env.get())));
}

TEST(WrapperDatumStreamTest, IndexSortSortsEachGroupStably) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  std::vector<comparison_t> ordering;
  ordering.emplace_back(sort_direction_t::ASC, test_support::field_of("a"));
  ordering.emplace_back(sort_direction_t::ASC, test_support::field_of("b"));
  const lt_cmp_t lt(std::move(ordering));
  const auto sorted = [&](stream_script_t *script) {
    return make_counted<indexed_sort_datum_stream_t>(make_counted<script_stream_t>(script),
                                                     [lt](env_t *e, profile::sampler_t *sampler, const datum_t &l,
                                                          const datum_t &r) { return lt(e, sampler, l, r); });
  };
  // Source batches of whole groups of `a`; rows equal under the ordering keep their order (`c`).
  const auto groups = [](stream_script_t *script) {
    script->batches = {rows_of(R"([{"a": 1, "b": 2, "c": 0}, {"a": 1, "b": 1, "c": 1}, {"a": 1, "b": 2, "c": 2}])"),
                       rows_of(R"([{"a": 2, "b": 0, "c": 3}])")};
  };
  const char *expected = R"([{"a":1,"b":1,"c":1},{"a":1,"b":2,"c":0},{"a":1,"b":2,"c":2},{"a":2,"b":0,"c":3}])";
  for (uint64_t rows : {1, 2, 100}) {
    stream_script_t script;
    groups(&script);
    counted_t<datum_stream_t> s = sorted(&script);
    EXPECT_EQ(expected, read_all(s.get(), env.get(), batchspec_t::default_for(batch_type_t::NORMAL).capped_at(rows)))
        << "batches of " << rows;
    EXPECT_TRUE(s->is_exhausted());
    // The source is always read for whole groups.
    for (batch_type_t type : script.batch_types) EXPECT_EQ(batch_type_t::SINDEX_CONSTANT, type);
  }

  // A batch cut inside a group leaves the stream unfinished until the rest is handed out.
  stream_script_t script;
  groups(&script);
  script.batches.pop_back();
  counted_t<datum_stream_t> s = sorted(&script);
  EXPECT_EQ(2u, s->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL).capped_at(2)).size());
  EXPECT_TRUE(script.batches.empty());
  EXPECT_FALSE(s->is_exhausted());
  EXPECT_EQ(R"([{"a":1,"b":2,"c":2}])",
            text_of(s->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL).capped_at(2))));

  // For SINDEX_CONSTANT callers one group is one batch.
  stream_script_t constant;
  groups(&constant);
  counted_t<datum_stream_t> by_group = sorted(&constant);
  EXPECT_EQ(3u, by_group->next_batch(env.get(), batchspec_t::default_for(batch_type_t::SINDEX_CONSTANT)).size());
  EXPECT_EQ(1u, by_group->next_batch(env.get(), batchspec_t::default_for(batch_type_t::SINDEX_CONSTANT)).size());
}

}  // namespace wrapper_datum_stream_test
}  // namespace
}  // namespace ql
