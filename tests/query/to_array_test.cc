// Collecting streams into arrays: the array size limit over all groups and calls, empty answers, the check that
// every shard was read to its end, and the order of sorted reads across shards, by key and by secondary value.

#include "query/to_array.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace to_array_test {

using namespace acc_test;
using ql::datum_t;

// One shard's substream: its region, its items as (key, secondary value or unset, row), and its last key.
struct sub_t {
  region_t region;
  std::vector<ql::rget_item_t> items;
  // The default marks a shard as read to its end, so a test names a last key only for an
  // unfinished read or one that ends at the other extreme.
  store_key_t last_key = store_key_t::max();
};

// Indexing by the group key creates the stream even when its shard list is empty. An empty group
// list gives a result that holds streams but no groups.
ql::shard_result_t streams(const std::vector<std::pair<datum_t, std::vector<sub_t>>> &groups) {
  ql::grouped_t<ql::stream_t> res;
  for (const auto &[key, subs] : groups) {
    ql::stream_t &stream = res.m[key];
    for (const sub_t &sub : subs) stream.substreams.emplace(sub.region, ql::keyed_stream_t{sub.items, sub.last_key});
  }
  return ql::shard_result_t(std::move(res));
}

// The secondary value stays unset, and that is what makes a sorted read order these items by key.
ql::rget_item_t by_key(const std::string &key, double row) {
  return ql::rget_item_t(store_key_t(key), datum_t(), datum_t(row));
}

// An item of a secondary-index read: its index key holds the secondary value and the primary key.
ql::rget_item_t by_sindex(const datum_t &sv, const std::string &pkey, double row) {
  // The primary key goes in as a printed string datum, the form the index key is built around.
  // Since it is part of that key, it can break ties between items of one shard that share a
  // secondary value.
  const store_key_t primary(datum_t(pkey.c_str()).print_primary());
  return ql::rget_item_t(sv.secondary_index_key(quql_version_t::LATEST, primary, std::nullopt), sv, datum_t(row));
}

// The accumulator merges by item keys and uses regions for shard order and ties, so tests may put
// a key such as "b" in the second region.
const region_t first = key_region("", "m"), second = key_region("m", "");

// Runs shard results through one accumulator and returns either the value as JSON or the query
// error as "type: message", so both outcomes compare as strings. Sanity failures are tested
// separately through expect_sanity_failure. The results are taken by value because
// add_shard_result needs a pointer to each one.
std::string collect(ql::env_t *env, std::vector<ql::shard_result_t> results, sorting_t sorting, bool is_grouped) {
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
  try {
    for (ql::shard_result_t &r : results) acc->add_shard_result(env, &r, sorting);
    // Finishing uses default limits, not those of env, so an error that names the limit of env was
    // raised while rows were being added.
    return value_json(*acc->finish_value(ql::backtrace_id_t::empty(), is_grouped, ql::configured_limits_t()));
  } catch (const ql::base_exc_t &e) {
    return std::to_string(e.get_type()) + ": " + e.what();
  }
}

// The counterpart of collect for batches that are already grouped. It also checks that
// accumulate_batch leaves each input map empty whenever it returns normally.
std::string batches(ql::env_t *env, std::vector<ql::group_map_t> input, bool is_grouped) {
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
  try {
    for (ql::group_map_t &groups : input) {
      acc->accumulate_batch(env, &groups);
      EXPECT_TRUE(groups.empty());
    }
    return value_json(*acc->finish_value(ql::backtrace_id_t::empty(), is_grouped, ql::configured_limits_t()));
  } catch (const ql::base_exc_t &e) {
    return std::to_string(e.get_type()) + ": " + e.what();
  }
}

// The leading 2 is the numeric error type put there by the helpers, and `3` is the limit given to
// env_with_array_limit below. Change the limit and these texts together.
const std::string array_over = "2: Array over size limit `3`.";
const std::string grouped_over =
    "2: Grouped data over size limit `3`.  Try putting a reduction (like `.reduce` or `.count`) on the end.";

TEST(ToArrayTest, SizeLimitHoldsOverAllGroupsAndCalls) {
  const std::unique_ptr<ql::env_t> env = env_with_array_limit(3);
  // Exactly three rows still fit, and the fourth is the first to fail. The count carries over
  // between calls: two batches of two rows make 4 and fail.
  EXPECT_EQ("[1,2,3]", batches(env.get(), {ungrouped("[1,2,3]")}, false));
  EXPECT_EQ(array_over, batches(env.get(), {ungrouped("[1,2,3,4]")}, false));
  EXPECT_EQ(array_over, batches(env.get(), {ungrouped("[1,2]"), ungrouped("[3,4]")}, false));
  // Rows are counted over all groups: 2 + 1 = 3 passes, while 2 + 2 = 4 fails although neither
  // group alone exceeds three.
  EXPECT_EQ("[[1,[1,2]],[2,[3]]]", batches(env.get(), {grouped("[[1,[1,2]],[2,[3]]]")}, true));
  EXPECT_EQ(grouped_over, batches(env.get(), {grouped("[[1,[1,2]],[2,[3,4]]]")}, true));
  // A single group is enough for the grouped message, because its key is set.
  EXPECT_EQ(grouped_over, batches(env.get(), {grouped("[[1,[1,2,3,4]]]")}, true));

  // Shard results add up across calls in the same way, here 2 + 1 = 3.
  EXPECT_EQ("[1,2,3]", collect(env.get(),
                               {streams({{datum_t(), {{first, {by_key("a", 1), by_key("b", 2)}}}}}),
                                streams({{datum_t(), {{second, {by_key("n", 3)}}}}})},
                               sorting_t::UNORDERED, false));
  EXPECT_EQ(
      array_over,
      collect(env.get(),
              {streams({{datum_t(),
                         {{first, {by_key("a", 1), by_key("b", 2)}}, {second, {by_key("n", 3), by_key("o", 4)}}}}})},
              sorting_t::ASCENDING, false));
  EXPECT_EQ(grouped_over, collect(env.get(),
                                  {streams({{datum_t(1.0), {{first, {by_key("a", 1), by_key("b", 2)}}}},
                                            {datum_t(2.0), {{first, {by_key("c", 3), by_key("d", 4)}}}}})},
                                  sorting_t::UNORDERED, true));
}

TEST(ToArrayTest, FinishBuildsEachArrayUnderTheGivenLimits) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
  ql::group_map_t groups = ungrouped("[1,2,3]");
  acc->accumulate_batch(env.get(), &groups);
  // The three rows were accepted under the limits of env, so this error can come only from the
  // array limit of 2 passed to finish_value.
  test_support::expect_query_error(
      [&] { acc->finish_value(ql::backtrace_id_t::empty(), false, ql::configured_limits_t(100000, 2)); },
      ql::base_exc_t::RESOURCE_LIMIT, "Array over size limit `2`.");
}

TEST(ToArrayTest, NothingCollectedIsAnEmptyArrayOrEmptyGroupedData) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  EXPECT_EQ("[]", batches(env.get(), {}, false));
  EXPECT_EQ("[]", batches(env.get(), {}, true));
  // A shard result without groups counts as nothing collected, just like no call at all.
  EXPECT_EQ("[]", collect(env.get(), {streams({})}, sorting_t::ASCENDING, false));
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
  ql::group_map_t groups = grouped("[[1,[1]]]");
  acc->accumulate_batch(env.get(), &groups);
  // There is one group, so the size half of the condition holds. It fails because the key is set
  // while the caller asks for an ungrouped result.
  test_support::expect_sanity_failure(
      [&] { acc->finish_value(ql::backtrace_id_t::empty(), false, ql::configured_limits_t()); },
      "groups.size() == 1 && !groups.begin()->first.has()");
}

TEST(ToArrayTest, UnorderedRowsGoInRegionOrderOnceEveryShardIsReadToItsEnd) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // The second region is listed first, yet its row comes last. Inside a shard the rows keep their
  // given order, so "b" stays ahead of "a". Both the smallest and the largest key count as a
  // finished read.
  EXPECT_EQ("[1,2,3]", collect(env.get(),
                               {streams({{datum_t(),
                                          {{second, {by_key("n", 3)}, store_key_t::min()},
                                           {first, {by_key("b", 1), by_key("a", 2)}}}}})},
                               sorting_t::UNORDERED, false));
  for (sorting_t sorting : {sorting_t::UNORDERED, sorting_t::ASCENDING, sorting_t::DESCENDING}) {
    // The last key "a" is neither the smallest nor the largest key, so the read counts as
    // unfinished under every sorting.
    ql::shard_result_t cut = streams({{datum_t(), {{first, {by_key("a", 1)}, store_key_t("a")}}}});
    std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
    test_support::expect_sanity_failure(
        [&] { acc->add_shard_result(env.get(), &cut, sorting); },
        "pair.second.last_key == store_key_max || pair.second.last_key == store_key_min");
  }
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
  ql::shard_result_t counts(ql::grouped_t<uint64_t>{});
  // A result of another type and a null result both stop at the same check.
  test_support::expect_sanity_failure([&] { acc->add_shard_result(env.get(), &counts, sorting_t::UNORDERED); },
                                      "streams");
  test_support::expect_sanity_failure([&] { acc->add_shard_result(env.get(), nullptr, sorting_t::UNORDERED); },
                                      "streams");
}

TEST(ToArrayTest, SortedByKeyAcrossShards) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // The shards' heads are compared at every step; on equal heads the region that sorts first wins.
  const auto result = [&] {
    return streams({{datum_t(),
                     {{first, {by_key("a", 1), by_key("d", 4), by_key("d", 5)}},
                      {second, {by_key("b", 2), by_key("d", 6), by_key("e", 7)}}}}});
  };
  // Heads "a" and "b" give 1, then "d" against "b" gives 2. The first region wins both ties on
  // "d", giving 4 and 5 before 6, and 7 is left.
  EXPECT_EQ("[1,2,4,5,6,7]", collect(env.get(), {result()}, sorting_t::ASCENDING, false));
  // Each shard's keys now arrive in descending order. The tie rule does not reverse: after 7, the
  // first region still yields 5 and 4 before the second yields 6.
  EXPECT_EQ("[7,5,4,6,2,1]",
            collect(env.get(),
                    {streams({{datum_t(),
                               {{first, {by_key("d", 5), by_key("d", 4), by_key("a", 1)}, store_key_t()},
                                {second, {by_key("e", 7), by_key("d", 6), by_key("b", 2)}, store_key_t()}}}})},
                    sorting_t::DESCENDING, false));
  // Each group is merged on its own. In group 2 the empty shard passes the end check and adds no
  // rows.
  EXPECT_EQ("[[1,[1,3]],[2,[2]]]",
            collect(env.get(),
                    {streams({{datum_t(1.0), {{second, {by_key("c", 3)}}, {first, {by_key("a", 1)}}}},
                              {datum_t(2.0), {{first, {}}, {second, {by_key("b", 2)}}}}})},
                    sorting_t::ASCENDING, true));
}

TEST(ToArrayTest, SortedBySecondaryValue) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Within a shard equal values go by primary key; across shards by region order.
  EXPECT_EQ("[1,2,3,4,5,6]", collect(env.get(),
                                     {streams({{datum_t(),
                                                {{first,
                                                  {by_sindex(datum_t(2.0), "z", 4), by_sindex(datum_t(1.0), "q", 2),
                                                   by_sindex(datum_t(1.0), "p", 1)}},
                                                 {second,
                                                  {by_sindex(datum_t(1.0), "a", 3), by_sindex(datum_t(3.0), "b", 6),
                                                   by_sindex(datum_t(2.0), "c", 5)}}}}})},
                                     sorting_t::ASCENDING, false));
  // Within a shard the primary key order reverses too, so "q" (2) precedes "p" (1). Region order
  // does not: at value 2.0 row 4 precedes 5, and at 1.0 rows 2 and 1 precede 3.
  EXPECT_EQ(
      "[6,4,5,2,1,3]",
      collect(
          env.get(),
          {streams(
              {{datum_t(),
                {{first,
                  {by_sindex(datum_t(1.0), "p", 1), by_sindex(datum_t(2.0), "z", 4), by_sindex(datum_t(1.0), "q", 2)},
                  store_key_t()},
                 {second,
                  {by_sindex(datum_t(1.0), "a", 3), by_sindex(datum_t(3.0), "b", 6), by_sindex(datum_t(2.0), "c", 5)},
                  store_key_t()}}}})},
          sorting_t::DESCENDING, false));
}

// Sorting a large secondary-index batch lets the other coroutines of the thread run meanwhile.
TEST(ToArrayTest, SortingYieldsTheCoroutine) {
  // Spawning and yielding need a running scheduler, and a single thread means the other coroutine
  // can run only when this one gives way.
  run_in_thread_pool(
      [] {
        const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
        std::vector<ql::rget_item_t> items;
        // 7919 and 5000 share no factor, so the values are a shuffled 0 to 4999, each used once: i
        // = 1 gives 2919, i = 2 gives 838. Row 0 has value 0 and must come out first.
        for (int i = 0; i < 5000; ++i)
          items.push_back(by_sindex(datum_t(static_cast<double>((i * 7919) % 5000)), "p" + std::to_string(i), i));
        ql::shard_result_t res = streams({{datum_t(), {{first, items}}}});
        bool other_ran = false;
        // This only queues the coroutine, so the flag stays false until the current one yields.
        // The flag is captured by reference and must outlive that run.
        coro_t::spawn_sometime([&other_ran] { other_ran = true; });
        std::unique_ptr<ql::eager_acc_t> acc = ql::new_to_array_acc();
        acc->add_shard_result(env.get(), &res, sorting_t::ASCENDING);
        // Check this straight after the add, before a later call could yield and hide a sort that
        // did not.
        EXPECT_TRUE(other_ran);
        const datum_t rows =
            acc->finish_value(ql::backtrace_id_t::empty(), false, ql::configured_limits_t())->as_datum();
        // An assertion rather than an expectation, so that a wrong size stops here before the
        // first row is read.
        ASSERT_EQ(5000u, rows.arr_size());
        EXPECT_EQ(datum_t(0.0), rows.get(0));
      },
      1);
}

TEST(ToArrayTest, BrokenSortedInputFailsTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> mixed = ql::new_to_array_acc();
  // Each shard is consistent on its own. The mismatch shows only across shards, where one has
  // secondary values and the other does not.
  ql::shard_result_t r1 =
      streams({{datum_t(), {{first, {by_sindex(datum_t(1.0), "a", 1)}}, {second, {by_key("n", 2)}}}}});
  test_support::expect_sanity_failure([&] { mixed->add_shard_result(env.get(), &r1, sorting_t::ASCENDING); },
                                      "*is_sindex_sort == is_sindex");
  std::unique_ptr<ql::eager_acc_t> half = ql::new_to_array_acc();
  // Here one shard mixes both kinds, so the failure comes from comparing two of its items while
  // sorting. A single item would never reach that comparison.
  ql::shard_result_t r2 = streams({{datum_t(), {{first, {by_sindex(datum_t(1.0), "a", 1), by_key("b", 2)}}}}});
  test_support::expect_sanity_failure([&] { half->add_shard_result(env.get(), &r2, sorting_t::ASCENDING); },
                                      "l.sindex_key.has() && r.sindex_key.has()");
}

}  // namespace to_array_test
}  // namespace
