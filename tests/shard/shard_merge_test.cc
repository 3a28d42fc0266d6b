// The merge of lazy reads' answers and the per-region bookkeeping: whole tables read batch by batch over 1, 2 and 32
// shard regions in every order, regions held back while the merge cannot use their rows, descending reads, the
// first answer of a stamped read, and the broken invariants of answers.

#include "shard/shard_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "shard/lazy_shards.hpp"

namespace {
namespace shard_merge_test {

using lazy_shards::ids_of;
using lazy_shards::lazy_namespace_t;
using lazy_shards::primary_key;
using lazy_shards::sequence;

ql::datum_t row(int id) { return test_support::parse_json(strprintf("{\"id\": %d}", id)); }

// The reads of a lazy reader without the reader: each batch one read built from the bookkeeping and merged.
class driver_t {
 public:
  driver_t(lazy_namespace_t *_ns, sorting_t _sorting, const ql::datumspec_t &spec)
      : ns(_ns), sorting(_sorting), env(test_support::minimal_env()),
        gen(ql::primary_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, spec, sorting)) {}

  // The next non-empty merged batch, or nothing once every region is done.
  std::vector<ql::rget_item_t> next(const ql::batchspec_t &batchspec) {
    while (!ql::shards_exhausted(ranges)) {
      read_response_t res;
      const read_t read = gen->make_next_read(ranges, version, std::nullopt, {}, batchspec);
      ns->read(auth::user_context_t(), read, &res, order_token_t(), nullptr);
      std::vector<ql::rget_item_t> items =
          ql::merge_shard_results(sorting, &std::get<rget_read_response_t>(res.response.as_variant()), *gen,
                                  std::get<rget_read_t>(read.read.as_variant()).hints, &ranges, &version);
      if (!items.empty())
        return items;
    }
    return {};
  }

  // Every row in the order handed out, and how many merged batches it took.
  std::vector<ql::datum_t> read_all(const ql::batchspec_t &batchspec, size_t *batches = nullptr) {
    std::vector<ql::datum_t> out;
    for (std::vector<ql::rget_item_t> items = next(batchspec); !items.empty(); items = next(batchspec)) {
      for (ql::rget_item_t &item : items) out.push_back(item.data);
      if (batches != nullptr)
        ++*batches;
    }
    return out;
  }

  lazy_namespace_t *ns;
  sorting_t sorting;
  std::unique_ptr<ql::env_t> env;
  std::unique_ptr<ql::rget_readgen_t> gen;
  std::optional<ql::active_ranges_t> ranges;
  std::optional<quql_version_t> version;
};

ql::datumspec_t whole_table() { return ql::datumspec_t(ql::datum_range_t::universe()); }

// Every row once, in key order for ordered reads, over any layout of regions; each region read in several reads;
// at the end every region the table has rows in is in the bookkeeping and totally exhausted.
TEST(ShardMerge, ReadsEveryRowOnceInOrderAcross1And2And32Regions) {
  const struct {
    const char *name;
    std::vector<double> key_cuts;
    int hash_shards;
  } layouts[] = {{"1 region", {}, 1}, {"2 table shards", {2000}, 1}, {"4 table shards of 8 hashes", {500, 1500, 3000}, 8}};
  constexpr int rows = 4000;
  for (const auto &layout : layouts) {
    lazy_namespace_t ns(lazy_shards::regions(layout.key_cuts, layout.hash_shards));
    for (int id = 0; id < rows; ++id) ns.put(row(id));
    for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING, sorting_t::UNORDERED}) {
      SCOPED_TRACE(testing::Message() << layout.name << ", sorting " << static_cast<int>(sorting));
      ns.reads.clear();
      driver_t d(&ns, sorting, whole_table());
      size_t batches = 0;
      std::vector<int> got = ids_of(d.read_all(ql::batchspec_t::all().capped_at(100), &batches));
      std::vector<int> want = sequence(0, rows);
      if (sorting == sorting_t::DESCENDING)
        std::reverse(want.begin(), want.end());
      if (sorting == sorting_t::UNORDERED)
        std::sort(got.begin(), got.end());
      EXPECT_EQ(want, got);
      EXPECT_GT(batches, 2u);
      ASSERT_TRUE(d.ranges.has_value());
      size_t regions = 0;
      for (const auto &[key_range, group] : d.ranges->by_key_range) regions += group.by_hash_range.size();
      EXPECT_EQ(ns.shards.size(), regions);
      EXPECT_TRUE(d.ranges->totally_exhausted());
      // Past the end nothing more is read.
      const size_t sent = ns.reads.size();
      EXPECT_TRUE(d.next(ql::batchspec_t::all()).empty());
      EXPECT_EQ(sent, ns.reads.size());
    }
  }
}

// A get_all of keys read a few rows at a time: every requested row as often as it was asked for, in key order; a key
// with no row gives nothing.
TEST(ShardMerge, AKeySetReadsEachRequestedRowAsOftenAsAsked) {
  lazy_namespace_t ns(lazy_shards::regions({1000, 2000}, 4));
  for (int id = 0; id < 3000; ++id) ns.put(row(id));
  ql::datumspec_t::values_t wanted;
  std::vector<int> want;
  for (int id = 0; id < 3000; id += 3) {
    const uint64_t copies = id % 9 == 0 ? 2 : 1;
    wanted[ql::datum_t(static_cast<double>(id))] = copies;
    want.insert(want.end(), copies, id);
  }
  wanted[ql::datum_t(5000.0)] = 1;
  driver_t d(&ns, sorting_t::ASCENDING, ql::datumspec_t(wanted));
  size_t batches = 0;
  EXPECT_EQ(want, ids_of(d.read_all(ql::batchspec_t::all().capped_at(1), &batches)));
  EXPECT_GT(batches, 2u);
}

// Table shards [..100) and [100..): an ascending read whose first answer brings 0.. from the first and 100.. from
// the second hands out only the first shard's rows; the second shard's rows wait in its cache, its region is
// SATURATED and its group is left out of the reads until the first shard has caught up.
TEST(ShardMerge, AShardAheadOfTheOthersIsHeldBackUntilItsRowsAreUsed) {
  lazy_namespace_t ns(lazy_shards::regions({100}, 1));
  for (int id = 0; id < 200; ++id) ns.put(row(id));
  driver_t d(&ns, sorting_t::ASCENDING, whole_table());
  const ql::batchspec_t spec = ql::batchspec_t::all().capped_at(56);  // 40 rows a shard when read alone
  std::vector<ql::rget_item_t> first = d.next(spec);
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.back().data.get_field("id").as_num(), 100);
  const auto &second_group = d.ranges->by_key_range.at(key_range_t(key_range_t::closed, primary_key(100),
                                                                   key_range_t::open, store_key_t::max()));
  const ql::hash_range_with_cache_t &held = second_group.by_hash_range.begin()->second;
  EXPECT_EQ(ql::hash_range_state_t::SATURATED, held.state);
  EXPECT_FALSE(held.cache.empty());
  EXPECT_EQ(ql::hash_range_state_t::SATURATED, second_group.state());

  std::vector<int> all = ids_of([&] {
    std::vector<ql::datum_t> out;
    for (ql::rget_item_t &item : first) out.push_back(item.data);
    for (ql::datum_t &r : d.read_all(spec)) out.push_back(r);
    return out;
  }());
  EXPECT_EQ(sequence(0, 200), all);
  // While the second shard was held back, reads asked only the first.
  size_t reads_of_first_alone = 0;
  for (size_t i = 1; i < ns.reads.size(); ++i) {
    const rget_read_t &rr = std::get<rget_read_t>(ns.reads[i].read.as_variant());
    ASSERT_TRUE(rr.hints.has_value());
    if (rr.hints->size() == 1 && rr.hints->begin()->first.inner.left < primary_key(100))
      ++reads_of_first_alone;
  }
  EXPECT_GT(reads_of_first_alone, 0u);
}

// Hand-made answers for what whole tables do not show.
class ShardMergeAnswers : public ::testing::Test {
 protected:
  ShardMergeAnswers()
      : env(test_support::minimal_env()),
        gen(ql::primary_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, whole_table(), sorting_t::ASCENDING)) {}

  static region_t hashes(uint64_t beg, uint64_t end) {
    return region_t(beg, end, key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t::max()));
  }

  // The primary key of a string.
  static store_key_t k(const std::string &s) { return store_key_t(ql::datum_t(datum_string_t(s)).print_primary()); }

  // An answer with the rows of each region ("key@region": the key before the "@") and its last key.
  static rget_read_response_t answer(const std::map<region_t, std::pair<std::vector<std::string>, store_key_t>> &parts) {
    rget_read_response_t res;
    res.quql_version = quql_version_t::LATEST;
    ql::grouped_t<ql::stream_t> &gs = res.result.emplace<ql::grouped_t<ql::stream_t>>();
    if (parts.empty())
      return res;
    ql::stream_t &stream = gs.m[ql::datum_t()];
    for (const auto &[region, part] : parts) {
      ql::keyed_stream_t &keyed = stream.substreams[region];
      for (const std::string &name : part.first)
        keyed.stream.emplace_back(k(name.substr(0, name.find('@'))), ql::datum_t(), ql::datum_t(datum_string_t(name)));
      keyed.last_key = part.second;
    }
    return res;
  }

  std::vector<std::string> merge(sorting_t sorting, rget_read_response_t res) {
    std::vector<std::string> out;
    for (const ql::rget_item_t &item : ql::merge_shard_results(sorting, &res, *gen, std::nullopt, &ranges, &version))
      out.push_back(item.data.as_str().to_std());
    return out;
  }

  std::unique_ptr<ql::env_t> env;
  std::unique_ptr<ql::rget_readgen_t> gen;
  std::optional<ql::active_ranges_t> ranges;
  std::optional<quql_version_t> version;
};

TEST_F(ShardMergeAnswers, AnEmptyTableIsDoneAfterItsFirstAnswer) {
  EXPECT_TRUE(merge(sorting_t::ASCENDING, answer({})).empty());
  ASSERT_TRUE(ranges.has_value());
  EXPECT_TRUE(ranges->by_key_range.empty());
  EXPECT_TRUE(ql::shards_exhausted(ranges));
}

// Unordered reads take one row of each region in turn; a region that runs dry drops out of the turn.
TEST_F(ShardMergeAnswers, AnUnorderedMergeTakesTheRegionsInTurn) {
  EXPECT_EQ((std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "b3", "b4"}),
            merge(sorting_t::UNORDERED, answer({{hashes(0, 10), {{"a1", "a2", "a3"}, store_key_t::max()}},
                                                {hashes(10, 20), {{"b1", "b2", "b3", "b4"}, store_key_t::max()}},
                                                {hashes(20, 30), {{"c1"}, store_key_t::max()}}})));
  EXPECT_TRUE(ql::shards_exhausted(ranges));
}

// The ordered merge stops where a region that is not done has nothing more; of equal keys the earlier region's
// comes first; the next read asks only the regions not done, each from past its last key.
TEST_F(ShardMergeAnswers, AnOrderedMergeStopsAtTheFirstRegionThatRunsDry) {
  EXPECT_EQ((std::vector<std::string>{"a@1", "b@2", "c@1", "c@2", "d@2"}),
            merge(sorting_t::ASCENDING, answer({{hashes(0, 10), {{"a@1", "c@1", "e@1"}, store_key_t::max()}},
                                                {hashes(10, 20), {{"b@2", "c@2", "d@2"}, k("d")}}})));
  const ql::hash_range_group_t &group = ranges->by_key_range.begin()->second;
  const ql::hash_range_with_cache_t &first = group.by_hash_range.at({0, 10});
  const ql::hash_range_with_cache_t &second = group.by_hash_range.at({10, 20});
  EXPECT_EQ(ql::hash_range_state_t::EXHAUSTED, first.state);
  ASSERT_EQ(1u, first.cache.size());
  EXPECT_EQ(k("e"), first.cache[0].key);
  EXPECT_EQ(ql::hash_range_state_t::ACTIVE, second.state);
  EXPECT_TRUE(second.cache.empty());
  store_key_t after_d = k("d");
  after_d.increment();
  EXPECT_EQ(after_d, second.key_range.left);

  const read_t next = gen->make_next_read(ranges, version, std::nullopt, {}, ql::batchspec_t::all());
  const rget_read_t &rr = std::get<rget_read_t>(next.read.as_variant());
  ASSERT_TRUE(rr.hints.has_value());
  EXPECT_EQ((std::map<region_t, store_key_t>{{hashes(10, 20), after_d}}), *rr.hints);

  EXPECT_EQ((std::vector<std::string>{"e@1", "f@2"}),
            merge(sorting_t::ASCENDING, answer({{hashes(10, 20), {{"f@2"}, store_key_t::max()}}})));
  EXPECT_TRUE(ql::shards_exhausted(ranges));
}

// A descending read moves each region's right end down to its last key and ends a region at the least key.
TEST_F(ShardMergeAnswers, ADescendingReadMovesTheRightEndsDown) {
  EXPECT_EQ((std::vector<std::string>{"z", "y", "x"}),
            merge(sorting_t::DESCENDING, answer({{hashes(0, 10), {{"z", "x"}, k("x")}},
                                                 {hashes(10, 20), {{"y"}, store_key_t::min()}}})));
  const ql::hash_range_group_t &group = ranges->by_key_range.begin()->second;
  EXPECT_EQ(key_range_t::right_bound_t(k("x")), group.by_hash_range.at({0, 10}).key_range.right);
  EXPECT_EQ(ql::hash_range_state_t::ACTIVE, group.by_hash_range.at({0, 10}).state);
  EXPECT_TRUE(group.by_hash_range.at({10, 20}).totally_exhausted());
  EXPECT_EQ((std::vector<std::string>{"w"}),
            merge(sorting_t::DESCENDING, answer({{hashes(0, 10), {{"w"}, store_key_t::min()}}})));
  EXPECT_TRUE(ql::shards_exhausted(ranges));
}

// The start stamps name every region with its changefeed shard; a region they name that returned no row gets its
// entry too and is found done by the same merge.
TEST_F(ShardMergeAnswers, AStampedFirstAnswerNamesTheChangefeedShardOfEveryRegion) {
  rget_read_response_t res = answer({{hashes(0, 10), {{"a"}, store_key_t::max()}}});
  const uuid_u first_id = generate_uuid(), second_id = generate_uuid();
  res.stamp_response.emplace();
  res.stamp_response->stamp_infos.emplace();
  (*res.stamp_response->stamp_infos)[first_id] = shard_stamp_info_t{7, hashes(0, 10), store_key_t()};
  (*res.stamp_response->stamp_infos)[second_id] = shard_stamp_info_t{9, hashes(10, 20), store_key_t()};
  EXPECT_EQ((std::vector<std::string>{"a"}), merge(sorting_t::UNORDERED, res));
  const ql::hash_range_group_t &group = ranges->by_key_range.begin()->second;
  EXPECT_EQ(first_id, group.by_hash_range.at({0, 10}).changefeed_shard_id);
  EXPECT_EQ(second_id, group.by_hash_range.at({10, 20}).changefeed_shard_id);
  EXPECT_TRUE(group.by_hash_range.at({10, 20}).totally_exhausted());
  EXPECT_TRUE(ql::shards_exhausted(ranges));
}

TEST_F(ShardMergeAnswers, BrokenAnswersAreSanityFailures) {
  rget_read_response_t counted;
  counted.result = ql::grouped_t<uint64_t>();
  test_support::expect_sanity_failure([&] { merge(sorting_t::ASCENDING, counted); }, "gs != nullptr");

  merge(sorting_t::ASCENDING, answer({{hashes(0, 10), {{"a"}, k("a")}}}));
  rget_read_response_t older = answer({{hashes(0, 10), {{"b"}, store_key_t::max()}}});
  older.quql_version = quql_version_t::EARLIEST;
  test_support::expect_sanity_failure([&] { merge(sorting_t::ASCENDING, older); },
                                      "res.quql_version == quql_version");
}

TEST(ActiveRanges, StatesOfAGroupAndTheirNames) {
  const struct {
    std::vector<ql::hash_range_state_t> regions;
    ql::hash_range_state_t group;
  } cases[] = {
      {{ql::hash_range_state_t::EXHAUSTED, ql::hash_range_state_t::SATURATED, ql::hash_range_state_t::ACTIVE},
       ql::hash_range_state_t::ACTIVE},
      {{ql::hash_range_state_t::EXHAUSTED, ql::hash_range_state_t::SATURATED}, ql::hash_range_state_t::SATURATED},
      {{ql::hash_range_state_t::EXHAUSTED}, ql::hash_range_state_t::EXHAUSTED},
  };
  for (const auto &c : cases) {
    ql::hash_range_group_t group;
    uint64_t beg = 0;
    for (ql::hash_range_state_t state : c.regions) {
      group.by_hash_range[{beg, beg + 1}].state = state;
      ++beg;
    }
    EXPECT_EQ(c.group, group.state());
  }
  EXPECT_STREQ("ACTIVE", ql::hash_range_state_name(ql::hash_range_state_t::ACTIVE));
  EXPECT_STREQ("SATURATED", ql::hash_range_state_name(ql::hash_range_state_t::SATURATED));
  EXPECT_STREQ("EXHAUSTED", ql::hash_range_state_name(ql::hash_range_state_t::EXHAUSTED));
}

}  // namespace shard_merge_test
}  // namespace
