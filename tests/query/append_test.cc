// Row collection of range reads: the last key of each region in each direction, when secondary values are kept,
// the batch limit, groups left without rows, and the union of the shards' substreams on the query side.

#include "query/append.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/sanity_check_util.hpp"

namespace {
namespace append_test {

using namespace acc_test;
using ql::continue_bool_t;
using ql::datum_t;

// The region runs from "k" to the end of the key space, so the keys fed to it in these tests,
// which start with k, lie inside it.
const region_t shard_region = key_region("k", "");

// Feeds one row under one group, as a traversal does for each key. The accumulator's wish to stop
// is dropped, so tests of the batch limit call accumulate themselves.
void feed(ql::accumulator_t *acc, ql::env_t *env, const datum_t &group, double row, const std::string &key,
          const ql::sindex_val_t &sv = no_sindex_val()) {
  ql::group_map_t groups{{group, {datum_t(row)}}};
  acc->accumulate(env, &groups, store_key_t(key), sv);
}

// Returns a reference into the result, which must outlive it. An error result makes std::get
// throw, which fails the test.
const std::map<datum_t, ql::stream_t> &streams_of(const ql::shard_result_t &res) {
  return std::get<ql::grouped_t<ql::stream_t>>(res.as_variant()).m;
}

// After ABORT the last key is the furthest key seen in the direction of the read, counted from the
// start key. After CONTINUE the traversal reached the end of its range, so it is the extreme key
// of that direction, whatever rows came.
TEST(AppendTest, LastKeyByDirectionAndEndOfTraversal) {
  struct case_t {
    sorting_t sorting;
    const char *start;
    std::vector<const char *> keys;
    continue_bool_t last_cb;
    store_key_t expected;
  };
  // Example: ascending from k10 with k05, k20, k15 gives k20, since a later smaller key does not
  // move it back. With k05 alone it stays k10, as that key lies before the start. Descending
  // mirrors this: from k30, k40 is ignored and k20 wins over k25.
  const std::vector<case_t> cases = {
      {sorting_t::ASCENDING, "k10", {"k05", "k20", "k15"}, continue_bool_t::ABORT, store_key_t("k20")},
      {sorting_t::UNORDERED, "k10", {"k20", "k15"}, continue_bool_t::ABORT, store_key_t("k20")},
      {sorting_t::ASCENDING, "k10", {"k05"}, continue_bool_t::ABORT, store_key_t("k10")},
      {sorting_t::DESCENDING, "k30", {"k40", "k20", "k25"}, continue_bool_t::ABORT, store_key_t("k20")},
      {sorting_t::DESCENDING, "k30", {"k40"}, continue_bool_t::ABORT, store_key_t("k30")},
      {sorting_t::ASCENDING, "k10", {"k20"}, continue_bool_t::CONTINUE, store_key_t::max()},
      {sorting_t::UNORDERED, "k10", {"k20"}, continue_bool_t::CONTINUE, store_key_t::max()},
      {sorting_t::DESCENDING, "k30", {"k20"}, continue_bool_t::CONTINUE, store_key_t::min()},
  };
  // Pins the length of the largest key, which the finished ascending and unordered reads are
  // expected to report.
  EXPECT_EQ(250, store_key_t::max().size());
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Ordered reads ask for the secondary value of each row, so a real one is supplied.
  const ql::sindex_val_t sv = [] { return datum_t(1.0); };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " sorting " + std::to_string(static_cast<int>(c.sorting)));
    std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(shard_region, store_key_t(c.start), c.sorting,
                                                                ql::batchspec_t::all(), require_sindex_val_t::NO);
    // Every group keeps its own last key from the rows it received.
    for (size_t i = 0; i < c.keys.size(); ++i) {
      feed(acc.get(), env.get(), datum_t(), static_cast<double>(i), c.keys[i], sv);
      feed(acc.get(), env.get(), datum_t("g"), static_cast<double>(i), c.keys[i], sv);
    }
    ql::shard_result_t res;
    acc->finish(c.last_cb, &res);
    // An assertion rather than an expectation, because the loop below would pass silently over a
    // map without groups.
    ASSERT_EQ(2u, streams_of(res).size());
    for (const auto &[group, stream] : streams_of(res)) {
      ASSERT_EQ(1u, stream.substreams.size());
      EXPECT_EQ(shard_region, stream.substreams.begin()->first);
      const ql::keyed_stream_t &keyed = stream.substreams.begin()->second;
      EXPECT_EQ(c.expected, keyed.last_key);
      // Rows stay in the order they were fed, even where their keys are out of order; only the
      // last key depends on comparing keys.
      ASSERT_EQ(c.keys.size(), keyed.stream.size());
      for (size_t i = 0; i < c.keys.size(); ++i) {
        EXPECT_EQ(store_key_t(c.keys[i]), keyed.stream[i].key);
        EXPECT_EQ(datum_t(static_cast<double>(i)), keyed.stream[i].data);
      }
    }
  }
}

TEST(AppendTest, SecondaryValueIsAskedForOnlyWhenKept) {
  struct case_t {
    require_sindex_val_t require;
    sorting_t sorting;
    bool kept;
  };
  // The value is kept if the caller requires it or if the read is ordered, and only an unordered
  // read that does not require it goes without.
  const std::vector<case_t> cases = {
      {require_sindex_val_t::NO, sorting_t::UNORDERED, false},
      {require_sindex_val_t::YES, sorting_t::UNORDERED, true},
      {require_sindex_val_t::NO, sorting_t::ASCENDING, true},
      {require_sindex_val_t::NO, sorting_t::DESCENDING, true},
  };
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  for (const case_t &c : cases) {
    int calls = 0;
    // Counts its calls, so the test can tell a value that was never computed from one computed and
    // thrown away.
    const ql::sindex_val_t sv = [&calls] {
      ++calls;
      return datum_t("sv");
    };
    std::unique_ptr<ql::accumulator_t> acc =
        ql::new_append_acc(shard_region, store_key_t(), c.sorting, ql::batchspec_t::all(), c.require);
    feed(acc.get(), env.get(), datum_t(), 1, "k1", sv);
    ql::shard_result_t res;
    acc->finish(continue_bool_t::CONTINUE, &res);
    // The reference points into the result, so the result must stay alive and unmoved until the
    // checks are done.
    const ql::rget_item_t &item = streams_of(res).at(datum_t()).substreams.begin()->second.stream.at(0);
    // One row was fed, so a kept value must be computed exactly once, and otherwise not at all.
    EXPECT_EQ(c.kept ? 1 : 0, calls);
    ASSERT_EQ(c.kept, item.sindex_key.has());
    if (c.kept) {
      EXPECT_EQ(datum_t("sv"), item.sindex_key);
    }
  }
}

TEST(AppendTest, GroupWithoutRowsLeavesNoTrace) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(shard_region, store_key_t(), sorting_t::UNORDERED,
                                                              ql::batchspec_t::all(), require_sindex_val_t::NO);
  // Group 1 comes without rows and group 2 with one, as when a transform has filtered out
  // everything a group had.
  ql::group_map_t groups{{datum_t(1.0), {}}, {datum_t(2.0), {datum_t(5.0)}}};
  acc->accumulate(env.get(), &groups, store_key_t("k1"), no_sindex_val());
  EXPECT_EQ(2u, groups.size()) << "the input is left as it was";
  // An empty group that already has a substream must neither gain a row nor lose the one it holds.
  ql::group_map_t later{{datum_t(2.0), {}}};
  acc->accumulate(env.get(), &later, store_key_t("k2"), no_sindex_val());
  ql::shard_result_t res;
  acc->finish(continue_bool_t::CONTINUE, &res);
  // Group 1 never had a row, so it must not appear as an empty stream in the answer.
  ASSERT_EQ(1u, streams_of(res).size());
  EXPECT_EQ(1u, streams_of(res).at(datum_t(2.0)).substreams.begin()->second.stream.size());
}

// The row that reaches the limit is itself accepted and answers ABORT: with a cap of 2, k1
// continues and k2 ends the batch. The traversal thus stops without reading a row it would have to
// discard.
TEST(AppendTest, BatcherEndsTheBatchAtItsRowLimit) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(
      shard_region, store_key_t(), sorting_t::UNORDERED, ql::batchspec_t::all().capped_at(2), require_sindex_val_t::NO);
  // The same map is fed twice, which works because accumulating leaves its input as it was.
  ql::group_map_t one = ungrouped("[1]");
  EXPECT_EQ(continue_bool_t::CONTINUE, acc->accumulate(env.get(), &one, store_key_t("k1"), no_sindex_val()));
  EXPECT_FALSE(acc->batch_is_full());
  EXPECT_EQ(continue_bool_t::ABORT, acc->accumulate(env.get(), &one, store_key_t("k2"), no_sindex_val()));
  EXPECT_TRUE(acc->batch_is_full());

  std::unique_ptr<ql::accumulator_t> unlimited = ql::new_append_acc(shard_region, store_key_t(), sorting_t::UNORDERED,
                                                                    ql::batchspec_t::all(), require_sindex_val_t::NO);
  // Five rows at one key in a single call must not end a batch that has no cap.
  ql::group_map_t many = ungrouped("[1,2,3,4,5]");
  EXPECT_EQ(continue_bool_t::CONTINUE, unlimited->accumulate(env.get(), &many, store_key_t("k1"), no_sindex_val()));
}

// Without the stop the groups would report k1 and k2, the keys of their own rows. Stopping at k5
// tells the reader that everything up to there was covered for both groups, even though neither
// has a row at k5.
TEST(AppendTest, StopAtKeyMovesEveryGroupsLastKeyAndAbortKeepsIt) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(shard_region, store_key_t(), sorting_t::ASCENDING,
                                                              ql::batchspec_t::all(), require_sindex_val_t::NO);
  const ql::sindex_val_t sv = [] { return datum_t(1.0); };
  feed(acc.get(), env.get(), datum_t(1.0), 1, "k1", sv);
  feed(acc.get(), env.get(), datum_t(2.0), 2, "k2", sv);
  acc->stop_at_key(store_key_t("k5"));
  ql::shard_result_t res;
  // ABORT matters here: CONTINUE would replace k5 with the largest key, as for a read that reached
  // its end.
  acc->finish(continue_bool_t::ABORT, &res);
  for (const auto &[group, stream] : streams_of(res))
    EXPECT_EQ(store_key_t("k5"), stream.substreams.begin()->second.last_key);
}

TEST(AppendTest, FinishKeepsAnErrorResult) {
  std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(shard_region, store_key_t(), sorting_t::UNORDERED,
                                                              ql::batchspec_t::all(), require_sindex_val_t::NO);
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // A collected row gives finish something it could wrongly write over the error.
  feed(acc.get(), env.get(), datum_t(), 1, "k1");
  // The result already holds an error when finish is called, as after a read that failed midway.
  ql::shard_result_t res(ql::exc_t(ql::base_exc_t::OP_FAILED, "read failed", ql::backtrace_id_t::empty()));
  acc->finish(continue_bool_t::CONTINUE, &res);
  ASSERT_TRUE(std::holds_alternative<ql::exc_t>(res.as_variant()));
  EXPECT_STREQ("read failed", std::get<ql::exc_t>(res.as_variant()).what());
}

// What one shard of the given region answers: its rows under their groups, read to the end or stopped.
ql::shard_result_t shard_answer(const region_t &region, const std::vector<std::pair<datum_t, double>> &rows,
                                continue_bool_t last_cb) {
  // The environment is needed only while rows are fed; the returned result does not depend on it.
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::accumulator_t> acc =
      ql::new_append_acc(region, store_key_t(), sorting_t::UNORDERED, ql::batchspec_t::all(), require_sindex_val_t::NO);
  // Keys come from the row's number, not from the region, so row 8 is stored under k8 even for the
  // region that starts at m. The cast to int keeps decimals out of the key text.
  for (const auto &[group, row] : rows)
    feed(acc.get(), env.get(), group, row, "k" + std::to_string(static_cast<int>(row)));
  ql::shard_result_t res;
  // ABORT makes the last key that of the furthest row, and CONTINUE makes it the largest key; the
  // merge test tells its shards apart by this.
  acc->finish(last_cb, &res);
  return res;
}

// Group 1 has rows in both shards, the null group only in the right one and group 2 only in the
// left one, so both uniting and passing through are covered.
TEST(AppendTest, UnshardingUnitesTheShardsSubstreamsPerGroup) {
  const region_t left = key_region("a", "m"), right = key_region("m", "");
  ql::shard_result_t a = shard_answer(right, {{datum_t(), 7}, {datum_t(1.0), 8}}, continue_bool_t::ABORT);
  ql::shard_result_t b = shard_answer(left, {{datum_t(1.0), 1}, {datum_t(2.0), 2}}, continue_bool_t::CONTINUE);
  // Uniting evaluates nothing: the merge of a read gives it no environment.
  std::unique_ptr<ql::accumulator_t> merge = ql::new_unsharding_append_acc();
  // The right shard's result goes first on purpose, so that region order in the answer cannot come
  // from the order of the arguments.
  merge->unshard(nullptr, {&a, &b});
  ql::shard_result_t merged;
  merge->finish(continue_bool_t::ABORT, &merged);
  const auto &groups = streams_of(merged);
  ASSERT_EQ(3u, groups.size());
  // Substreams go in region order whatever the order of the results; each keeps its rows and last key.
  const ql::stream_t &both = groups.at(datum_t(1.0));
  ASSERT_EQ(2u, both.substreams.size());
  EXPECT_EQ(left, both.substreams.begin()->first);
  // The left shard was read to its end, so it reports the largest key and not the border at m. The
  // right one was stopped and keeps k8.
  EXPECT_EQ(store_key_t::max(), both.substreams.begin()->second.last_key);
  EXPECT_EQ(right, std::next(both.substreams.begin())->first);
  EXPECT_EQ(store_key_t("k8"), std::next(both.substreams.begin())->second.last_key);
  EXPECT_EQ(datum_t(8.0), std::next(both.substreams.begin())->second.stream.at(0).data);
  // A group seen by one shard gets that shard's substream alone; no empty one is added for the
  // other.
  EXPECT_EQ(1u, groups.at(datum_t()).substreams.count(right));
  EXPECT_EQ(1u, groups.at(datum_t(2.0)).substreams.count(left));
}

// These two broken inputs raise an error that fails the query and leaves the process running,
// unlike the misuses in the death test below.
TEST(AppendTest, UnshardingBrokenInputFailsTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  test_support::expect_sanity_failure([&] { ql::new_unsharding_append_acc()->unshard(env.get(), {}); },
                                      "results.size() != 0");
  // A group whose stream has no substreams, which a shard's accumulator does not produce, since it
  // leaves out groups without rows.
  ql::grouped_t<ql::stream_t> hollow;
  hollow.m[datum_t()] = ql::stream_t();
  ql::shard_result_t res(hollow);
  test_support::expect_sanity_failure([&] { ql::new_unsharding_append_acc()->unshard(env.get(), {&res}); },
                                      "stream->substreams.size() > 0");
}

// Mistakes of the calling code stop the server with the broken condition.
TEST(AppendDeathTest, MisuseByTheCallerStopsTheServer) {
  // Each EXPECT_DEATH runs its statement in a child process, so results consumed there are still
  // whole here and can be used again by the next check.
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Both results cover the same region and group, so uniting them would put two substreams under
  // one region.
  ql::shard_result_t a = shard_answer(shard_region, {{datum_t(), 1}}, continue_bool_t::CONTINUE);
  ql::shard_result_t b = shard_answer(shard_region, {{datum_t(), 2}}, continue_bool_t::CONTINUE);
  ql::shard_result_t error(ql::exc_t(ql::base_exc_t::OP_FAILED, "failed", ql::backtrace_id_t::empty()));
  EXPECT_DEATH(ql::new_unsharding_append_acc()->unshard(env.get(), {&a, &b}),
               "Guarantee failed: \\[stream->substreams.empty\\(\\)\\]");
  EXPECT_DEATH(ql::new_unsharding_append_acc()->unshard(env.get(), {&a, nullptr}), "Guarantee failed: \\[\\*res\\]");
  // Error results have to be dealt with before the merge, which accepts only grouped streams.
  EXPECT_DEATH(ql::new_unsharding_append_acc()->unshard(env.get(), {&error}), "Guarantee failed: \\[gres\\]");
  // An accumulator merges once: a second unshard finds groups left by the first and stops, even
  // though each call alone would be valid.
  EXPECT_DEATH(
      {
        std::unique_ptr<ql::accumulator_t> merge = ql::new_unsharding_append_acc();
        merge->unshard(env.get(), {&a});
        merge->unshard(env.get(), {&b});
      },
      "Guarantee failed: \\[acc.size\\(\\) == 0\\]");
  // The merging accumulator has no region of its own to put rows under, so feeding it a row
  // directly is a misuse too.
  EXPECT_DEATH(feed(ql::new_unsharding_append_acc().get(), env.get(), datum_t(), 1, "k1"),
               "Guarantee failed: \\[stream->substreams.size\\(\\) == 1\\]");
}

}  // namespace append_test
}  // namespace
