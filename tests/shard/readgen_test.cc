// Read generators: the read modes of stamped reads, the range and resume keys built from the bookkeeping, the
// narrowing of key sets, the single first read of an index and the value sets trimmed after it, the order of merged
// index rows, intersection reads, terminal reads and what a changefeed on each read watches.

#include "shard/readgen.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/sanity_check_util.hpp"

namespace {
namespace readgen_test {

store_key_t pk(double id) { return store_key_t(ql::datum_t(id).print_primary()); }

key_range_t keys(const store_key_t &left, const store_key_t &right) {
  return key_range_t(key_range_t::closed, left, key_range_t::open, right);
}

ql::hash_range_with_cache_t region(key_range_t range, ql::hash_range_state_t state) {
  return ql::hash_range_with_cache_t{nil_uuid(), std::move(range), {}, state};
}

ql::datumspec_t all_values() { return ql::datumspec_t(ql::datum_range_t::universe()); }

ql::datumspec_t values(std::initializer_list<double> vs) {
  ql::datumspec_t::values_t out;
  for (double v : vs) out[ql::datum_t(v)] = 1;
  return ql::datumspec_t(out);
}

class Readgen : public ::testing::Test {
 protected:
  Readgen() : env(test_support::minimal_env()) {}

  std::unique_ptr<ql::env_t> env;
};

TEST_F(Readgen, StampedReadsAreUpToDateReads) {
  const struct {
    read_mode_t mode;
    read_mode_t stamped;
  } cases[] = {{read_mode_t::MAJORITY, read_mode_t::MAJORITY},
               {read_mode_t::SINGLE, read_mode_t::SINGLE},
               {read_mode_t::OUTDATED, read_mode_t::SINGLE}};
  for (const auto &c : cases) {
    auto gen = ql::primary_readgen_t::make(env.get(), "t", c.mode, all_values(), sorting_t::UNORDERED);
    EXPECT_EQ(c.mode,
              gen->make_next_read(std::nullopt, std::nullopt, std::nullopt, {}, ql::batchspec_t::all()).read_mode);
    EXPECT_EQ(
        c.stamped,
        gen->make_next_read(std::nullopt, std::nullopt, changefeed_stamp_t(), {}, ql::batchspec_t::all()).read_mode);
    // A terminal read never carries a stamp and keeps the mode.
    EXPECT_EQ(c.mode, gen->make_terminal_read({}, ql::count_wire_func_t(), ql::batchspec_t::all()).read_mode);
  }
  auto direct =
      ql::primary_readgen_t::make(env.get(), "t", read_mode_t::DEBUG_DIRECT, all_values(), sorting_t::UNORDERED);
  try {
    direct->make_next_read(std::nullopt, std::nullopt, changefeed_stamp_t(), {}, ql::batchspec_t::all());
    ADD_FAILURE() << "a stamped _debug_direct read was built";
  } catch (const ql::datum_exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_STREQ("DEBUG_DIRECT is not a legal read mode for this operation (an up-to-date read mode is required).",
                 e.what());
  }
  // An intersection read keeps its mode even when stamped.
  auto geo = ql::intersecting_readgen_t::make(env.get(), "t", read_mode_t::OUTDATED, "where", ql::datum_t::null());
  EXPECT_EQ(
      read_mode_t::OUTDATED,
      geo->make_next_read(std::nullopt, std::nullopt, changefeed_stamp_t(), {}, ql::batchspec_t::all()).read_mode);
}

// Only ACTIVE groups are read: the range spans all their regions, whatever the regions' own states, and every
// ACTIVE or SATURATED region of them resumes at its left key (its right key read backwards).
TEST_F(Readgen, TheNextReadCoversTheActiveGroupsAndResumesEachRegion) {
  ql::active_ranges_t ar;
  const key_range_t first_shard = keys(store_key_t(), pk(100));
  const key_range_t second_shard = keys(pk(100), pk(200));
  const key_range_t third_shard = keys(pk(200), store_key_t::max());
  ar.by_key_range[first_shard].by_hash_range[{0, 10}] = region(keys(pk(5), pk(100)), ql::hash_range_state_t::ACTIVE);
  ar.by_key_range[first_shard].by_hash_range[{10, 20}] = region(keys(pk(3), pk(90)), ql::hash_range_state_t::SATURATED);
  ar.by_key_range[first_shard].by_hash_range[{20, 30}] = region(keys(pk(1), pk(1)), ql::hash_range_state_t::EXHAUSTED);
  ar.by_key_range[second_shard].by_hash_range[{0, 30}] =
      region(keys(pk(150), pk(200)), ql::hash_range_state_t::SATURATED);
  ar.by_key_range[third_shard].by_hash_range[{0, 30}] = region(keys(pk(250), pk(300)), ql::hash_range_state_t::ACTIVE);

  EXPECT_EQ(keys(pk(1), pk(300)), ql::active_ranges_covering_range(ar));
  const auto forward = ql::active_ranges_hints(sorting_t::ASCENDING, ar);
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ((std::map<region_t, store_key_t>{{region_t(0, 10, first_shard), pk(5)},
                                             {region_t(10, 20, first_shard), pk(3)},
                                             {region_t(0, 30, third_shard), pk(250)}}),
            *forward);
  EXPECT_EQ((std::map<region_t, store_key_t>{{region_t(0, 10, first_shard), pk(100)},
                                             {region_t(10, 20, first_shard), pk(90)},
                                             {region_t(0, 30, third_shard), pk(300)}}),
            *ql::active_ranges_hints(sorting_t::DESCENDING, ar));
  EXPECT_FALSE(ql::active_ranges_hints(sorting_t::ASCENDING, std::nullopt).has_value());

  auto gen = ql::primary_readgen_t::make(env.get(), "people", read_mode_t::SINGLE, all_values(), sorting_t::ASCENDING);
  const read_t read = gen->make_next_read(ar, quql_version_t::LATEST, std::nullopt, {}, ql::batchspec_t::all());
  const rget_read_t &rr = std::get<rget_read_t>(read.read.as_variant());
  EXPECT_EQ(region_t(keys(pk(1), pk(300))), rr.region);
  EXPECT_EQ(*forward, *rr.hints);
  EXPECT_EQ("people", rr.table_name);
  EXPECT_FALSE(rr.sindex.has_value());
  EXPECT_FALSE(rr.terminal.has_value());
  EXPECT_FALSE(rr.batch_shares.has_value());

  // A batch with a row limit resumes only the regions whose received rows are all handed out, and shares the
  // batch with every region that can still be read.
  ar.by_key_range[first_shard].by_hash_range[{0, 10}].cache.emplace_back(pk(5), ql::datum_t(), ql::datum_t(5.0));
  const std::map<region_t, store_key_t> drained{{region_t(0, 30, third_shard), pk(250)}};
  EXPECT_EQ(drained, *ql::active_ranges_hints(sorting_t::ASCENDING, ar, ql::resumed_regions_t::drained));
  EXPECT_EQ(4, ar.readable_regions());
  const read_t limited =
      gen->make_next_read(ar, quql_version_t::LATEST, std::nullopt, {}, ql::batchspec_t::all().capped_at(10));
  const rget_read_t &lr = std::get<rget_read_t>(limited.read.as_variant());
  EXPECT_EQ(drained, *lr.hints);
  EXPECT_EQ(std::optional<int64_t>(4), lr.batch_shares);
  // Without a row limit the ACTIVE groups are read whole, cached rows or not.
  const read_t unlimited = gen->make_next_read(ar, quql_version_t::LATEST, std::nullopt, {}, ql::batchspec_t::all());
  EXPECT_EQ(*forward, *std::get<rget_read_t>(unlimited.read.as_variant()).hints);

  // Nothing ACTIVE is nothing to read.
  ar.by_key_range.erase(third_shard);
  ar.by_key_range[first_shard].by_hash_range[{0, 10}].state = ql::hash_range_state_t::SATURATED;
  test_support::expect_sanity_failure([&] { ql::active_ranges_covering_range(ar); }, "seen_active");
  test_support::expect_sanity_failure([&] { ql::active_ranges_hints(sorting_t::ASCENDING, ar); }, "hints.size() > 0");
}

// After the first answer of a get_all, each region reads only from its least to its greatest requested key; a
// region that holds none of them is done at once, whichever the order.
TEST_F(Readgen, AKeySetNarrowsEachRegionToItsRequestedKeys) {
  const key_range_t shard = keys(store_key_t(), store_key_t::max());
  const std::vector<double> wanted = {5, 7, 9, 11, 13, 42};
  // A region of the one hash of key 5, and one of the hash 0, which none of the keys has.
  const uint64_t lo = hash_store_key(pk(5)), hi = lo + 1;
  for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING}) {
    ql::active_ranges_t ar;
    ar.by_key_range[shard].by_hash_range[{lo, hi}] =
        region(keys(store_key_t(), store_key_t::max()), ql::hash_range_state_t::ACTIVE);
    ar.by_key_range[shard].by_hash_range[{0, 1}] =
        region(keys(store_key_t(), store_key_t::max()), ql::hash_range_state_t::ACTIVE);
    ql::datumspec_t::values_t set;
    for (double id : wanted) set[ql::datum_t(id)] = 1;
    auto gen = ql::primary_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, ql::datumspec_t(set), sorting);
    gen->narrow_active_ranges(sorting, &ar);
    const ql::hash_range_with_cache_t &with_5 = ar.by_key_range[shard].by_hash_range[{lo, hi}];
    store_key_t after_5 = pk(5);
    after_5.increment();
    EXPECT_EQ(keys(pk(5), after_5), with_5.key_range);
    EXPECT_EQ(ql::hash_range_state_t::ACTIVE, with_5.state);
    const ql::hash_range_with_cache_t &without = ar.by_key_range[shard].by_hash_range[{0, 1}];
    EXPECT_TRUE(without.key_range.is_empty());
    EXPECT_EQ(ql::hash_range_state_t::EXHAUSTED, without.state);
  }
}

// An index read is built once without bookkeeping; later reads carry the index range still to read and only the
// requested values that can lie in it.
TEST_F(Readgen, AnIndexReadTrimsItsValuesToWhatIsLeft) {
  auto gen = ql::sindex_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, "by_n", values({1, 2, 3}),
                                        sorting_t::ASCENDING, require_sindex_val_t::YES);
  const read_t first = gen->make_next_read(std::nullopt, std::nullopt, std::nullopt, {}, ql::batchspec_t::all());
  const rget_read_t &rr = std::get<rget_read_t>(first.read.as_variant());
  EXPECT_EQ(region_t::universe(), rr.region);
  ASSERT_TRUE(rr.sindex.has_value());
  EXPECT_EQ("by_n", rr.sindex->id);
  EXPECT_FALSE(rr.sindex->region.has_value());
  EXPECT_EQ(require_sindex_val_t::YES, rr.sindex->sindex_value_flag);
  EXPECT_EQ(3u, rr.sindex->datumspec.copies_of(ql::datum_t(1.0)) + rr.sindex->datumspec.copies_of(ql::datum_t(2.0)) +
                    rr.sindex->datumspec.copies_of(ql::datum_t(3.0)));
  test_support::expect_sanity_failure(
      [&] { gen->make_next_read(std::nullopt, std::nullopt, std::nullopt, {}, ql::batchspec_t::all()); },
      "!sent_first_read");

  // One region left, from the index keys of 2 on.
  const store_key_t from_2 = ql::datum_t(2.0).secondary_bound_key(quql_version_t::LATEST, ql::extrema_ok_t::OK);
  ql::active_ranges_t ar;
  ar.by_key_range[key_range_t::universe()].by_hash_range[{0, HASH_REGION_HASH_SIZE}] =
      region(keys(from_2, store_key_t::max()), ql::hash_range_state_t::ACTIVE);
  const read_t later = gen->make_next_read(ar, quql_version_t::LATEST, std::nullopt, {}, ql::batchspec_t::all());
  const rget_read_t &lr = std::get<rget_read_t>(later.read.as_variant());
  ASSERT_TRUE(lr.sindex->region.has_value());
  EXPECT_EQ(keys(from_2, store_key_t::max()), lr.sindex->region->inner);
  EXPECT_EQ(0u, lr.sindex->datumspec.copies_of(ql::datum_t(1.0)));
  EXPECT_EQ(1u, lr.sindex->datumspec.copies_of(ql::datum_t(2.0)));
  EXPECT_EQ(1u, lr.sindex->datumspec.copies_of(ql::datum_t(3.0)));
  test_support::expect_sanity_failure(
      [&] { gen->make_next_read(ar, std::nullopt, std::nullopt, {}, ql::batchspec_t::all()); }, "quql_version");
}

// Merged index rows go by index value, equal values by primary key; both reversed for a descending read; an
// unordered read keeps the merge's order.
TEST_F(Readgen, IndexRowsAreOrderedByValueThenByPrimaryKey) {
  auto item = [](double value, double id) {
    return ql::rget_item_t(ql::datum_t(value).secondary_index_key(quql_version_t::LATEST, pk(id), std::nullopt),
                           ql::datum_t(value), ql::datum_t(id));
  };
  auto order_of = [&](sorting_t sorting, std::vector<ql::rget_item_t> items) {
    auto gen = ql::sindex_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, "n", all_values(), sorting,
                                          require_sindex_val_t::NO);
    gen->sort_items(&items, ql::batchspec_t::all());
    std::vector<double> ids;
    for (const ql::rget_item_t &i : items) ids.push_back(i.data.as_num());
    return ids;
  };
  const std::vector<ql::rget_item_t> mixed = {item(2, 7), item(1, 9), item(2, 3), item(1, 4), item(3, 1)};
  EXPECT_EQ((std::vector<double>{4, 9, 3, 7, 1}), order_of(sorting_t::ASCENDING, mixed));
  EXPECT_EQ((std::vector<double>{1, 7, 3, 9, 4}), order_of(sorting_t::DESCENDING, mixed));
  EXPECT_EQ((std::vector<double>{7, 9, 3, 4, 1}), order_of(sorting_t::UNORDERED, mixed));
  // In order already, as the merge leaves them; in order but for the primary keys of one value.
  EXPECT_EQ((std::vector<double>{4, 9, 3, 7, 1}),
            order_of(sorting_t::ASCENDING, {item(1, 4), item(1, 9), item(2, 3), item(2, 7), item(3, 1)}));
  EXPECT_EQ((std::vector<double>{4, 9, 3, 7, 1}),
            order_of(sorting_t::ASCENDING, {item(1, 9), item(1, 4), item(2, 3), item(2, 7), item(3, 1)}));
  EXPECT_EQ((std::vector<double>{1, 7, 3, 9, 4}),
            order_of(sorting_t::DESCENDING, {item(3, 1), item(2, 3), item(2, 7), item(1, 4), item(1, 9)}));

  auto gen = ql::sindex_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, "n", all_values(), sorting_t::ASCENDING,
                                        require_sindex_val_t::NO);
  std::vector<ql::rget_item_t> unvalued = {item(1, 1), ql::rget_item_t(pk(2), ql::datum_t(), ql::datum_t(2.0))};
  test_support::expect_sanity_failure([&] { gen->sort_items(&unvalued, ql::batchspec_t::all()); },
                                      "l.sindex_key.has() && r.sindex_key.has()");
}

// A stamped intersection read takes everything in one read; every intersection read covers the primary keys and
// reads the index range still to read (all index keys at first).
TEST_F(Readgen, IntersectionReads) {
  const ql::datum_t geometry = test_support::parse_json("{\"type\": \"Point\"}");
  auto gen = ql::intersecting_readgen_t::make(env.get(), "places", read_mode_t::SINGLE, "where", geometry);
  const ql::batchspec_t small = ql::batchspec_t::all().capped_at(10);
  const read_t plain = gen->make_next_read(std::nullopt, std::nullopt, std::nullopt, {}, small);
  const intersecting_geo_read_t &gr = std::get<intersecting_geo_read_t>(plain.read.as_variant());
  EXPECT_EQ(10, gr.batchspec.get_max_els());
  EXPECT_EQ(region_t::universe(), gr.region);
  EXPECT_EQ("where", gr.sindex.id);
  ASSERT_TRUE(gr.sindex.region.has_value());
  EXPECT_EQ(keys(store_key_t::min(), store_key_t::max()), gr.sindex.region->inner);
  EXPECT_TRUE(gr.sindex.datumspec.is_universe());
  EXPECT_EQ(geometry, gr.query_geometry);
  EXPECT_FALSE(gr.terminal.has_value());

  const read_t stamped = gen->make_next_read(std::nullopt, std::nullopt, changefeed_stamp_t(), {}, small);
  EXPECT_EQ(ql::batchspec_t::no_limit,
            std::get<intersecting_geo_read_t>(stamped.read.as_variant()).batchspec.get_max_els());

  const read_t terminal = gen->make_terminal_read({}, ql::count_wire_func_t(), small);
  EXPECT_TRUE(std::get<intersecting_geo_read_t>(terminal.read.as_variant()).terminal.has_value());
  EXPECT_FALSE(std::get<intersecting_geo_read_t>(terminal.read.as_variant()).stamp.has_value());
}

// What a changefeed on each read watches: its transforms, its index (none for the primary index), its order and its
// values; an intersection in no order over every value.
TEST_F(Readgen, ChangefeedRangeSpecs) {
  auto primary = ql::primary_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, values({4}), sorting_t::DESCENDING);
  const auto p = primary->changefeed_range_spec({});
  EXPECT_FALSE(p.sindex.has_value());
  EXPECT_EQ(sorting_t::DESCENDING, p.sorting);
  EXPECT_EQ(1u, p.datumspec.copies_of(ql::datum_t(4.0)));
  EXPECT_FALSE(primary->index_name().has_value());

  auto sindex = ql::sindex_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, "n", all_values(), sorting_t::ASCENDING,
                                           require_sindex_val_t::NO);
  EXPECT_EQ(std::optional<std::string>("n"), sindex->changefeed_range_spec({}).sindex);
  EXPECT_EQ(std::optional<std::string>("n"), sindex->index_name());

  EXPECT_FALSE(sindex->changefeed_range_spec({}).intersect_geometry.has_value());

  const ql::datum_t geometry = test_support::parse_json("{\"type\": \"Point\"}");
  auto geo = ql::intersecting_readgen_t::make(env.get(), "t", read_mode_t::SINGLE, "where", geometry);
  const auto g = geo->changefeed_range_spec({});
  EXPECT_EQ(std::optional<ql::datum_t>(geometry), g.intersect_geometry);
  EXPECT_EQ(std::optional<std::string>("where"), g.sindex);
  EXPECT_EQ(sorting_t::UNORDERED, g.sorting);
  EXPECT_TRUE(g.datumspec.is_universe());
}

}  // namespace readgen_test
}  // namespace
