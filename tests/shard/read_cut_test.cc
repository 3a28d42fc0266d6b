// Cutting reads to shard regions: which regions a read concerns and what the cut copy holds for every kind of read,
// resumed range reads, reads of a list of keys, a table cut into many shards, and the routing flags of reads.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "query/sanity_check_util.hpp"
#include "shard/protocol.hpp"

namespace {
namespace read_cut_test {

// The right key is not part of the range: keys("c", "m") holds "c" but not "m". Several cases
// below depend on that.
key_range_t keys(const char *left, const char *right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

// The key given with a bound of kind none is a placeholder, since the range has no end on the
// right.
key_range_t keys_from(const char *left) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t());
}

// Covers every hash, so in the tests that use it the keys alone decide what two regions share.
region_t whole_hash(const key_range_t &range) { return region_t(range); }

// The region as a read sees it: bounded at the greatest key when unbounded to the right.
region_t bounded(region_t region) {
  if (region.inner.right.unbounded)
    region.inner.right = key_range_t::right_bound_t(store_key_t::max());
  return region;
}

// The flags are the same in each test, so that the first test can see whether a cut copy keeps the
// profile flag and the read mode of the original.
read_t read_of(read_t::variant_t alternative) {
  return read_t(std::move(alternative), ql::profile_flag_t::PROFILE, read_mode_t::OUTDATED);
}

rget_read_t range_read(const region_t &region) {
  rget_read_t r;
  r.region = region;
  r.table_name = "t";
  return r;
}

// The key ranges of n shards that tile the whole key space: cut at the keys "k1" .. "k<n-1>".
std::vector<region_t> key_shards(int n) {
  // The numbers are padded to three digits so that the order of the keys is the order of the
  // numbers: "k002" sorts before "k010", while "k2" would sort after "k10". This holds for up to
  // 1000 shards.
  std::vector<std::string> cuts;
  for (int i = 1; i < n; ++i) cuts.push_back(strprintf("k%03d", i));
  std::vector<region_t> out;
  for (int i = 0; i < n; ++i) {
    // The first shard starts at the empty key, the least one, and the last has no right end. With
    // n = 2 that gives the shards from "" to "k001" and from "k001" onwards; with n = 1 one shard
    // holds everything.
    const store_key_t left(i == 0 ? std::string() : cuts[i - 1]);
    out.push_back(i + 1 == n
                      ? region_t(key_range_t(key_range_t::closed, left, key_range_t::none, store_key_t()))
                      : region_t(key_range_t(key_range_t::closed, left, key_range_t::open, store_key_t(cuts[i]))));
  }
  return out;
}

// The same key space cut into n hash ranges instead.
std::vector<region_t> hash_shards(int n) {
  std::vector<region_t> out;
  for (int i = 0; i < n; ++i) {
    // Dividing before multiplying keeps each bound within the hash size. The division may drop a
    // remainder, for instance with n = 7, so the last shard ends at the full size instead of at a
    // computed bound.
    out.emplace_back(HASH_REGION_HASH_SIZE / n * i,
                     i + 1 == n ? HASH_REGION_HASH_SIZE : HASH_REGION_HASH_SIZE / n * (i + 1), key_range_t::universe());
  }
  return out;
}

// The shard holds the keys from "c" up to "m". A read from "a" up to "e" therefore keeps "c" up to
// "e", while one that starts at "m" shares nothing with the shard because its right end is open.
TEST(ReadCut, EveryKindOfReadIsCutToTheShardRegion) {
  const region_t shard = whole_hash(keys("c", "m"));
  const region_t inside = whole_hash(keys("d", "f"));
  const region_t across = whole_hash(keys("a", "e"));
  const region_t outside = whole_hash(keys("m", "z"));
  const region_t common = whole_hash(keys("c", "e"));
  changefeed_limit_subscribe_t limit;
  limit.region = across;
  nearest_geo_read_t nearest;
  nearest.region = across;
  nearest.max_results = 3;
  intersecting_geo_read_t geo;
  geo.region = across;
  geo.stamp = changefeed_stamp_t({}, across);
  struct case_t {
    read_t::variant_t read;
    bool concerned;
    region_t cut_region;  // of the cut read, when concerned
  };
  // The single-key cases lie on both edges: "c" belongs to the shard, "m" and "b" do not. A read
  // of one key has nothing to cut, so its expected region is that of the uncut read.
  const std::vector<case_t> cases = {
      {point_read_t(store_key_t("d")), true, read_of(point_read_t(store_key_t("d"))).get_region()},
      {point_read_t(store_key_t("m")), false, {}},
      {changefeed_point_stamp_t({}, store_key_t("c")), true,
       read_of(changefeed_point_stamp_t({}, store_key_t("c"))).get_region()},
      {changefeed_point_stamp_t({}, store_key_t("b")), false, {}},
      {geo, true, common},
      {nearest, true, common},
      {changefeed_stamp_t({}, inside), true, inside},
      {changefeed_stamp_t({}, outside), false, {}},
      {limit, true, common},
      {distribution_read_t(3, 10, across), true, common},
      {distribution_read_t(3, 10, outside), false, {}},
      {dummy_read_t(inside), true, inside},
      {dummy_read_t(outside), false, {}},
      // A subscription listens to the whole shard, whatever region it named.
      {changefeed_subscribe_t({}, outside), true, shard},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "alternative " << c.read.index());
    const read_t whole = read_of(c.read);
    read_t cut;
    // shard() returns whether the read concerns the region and fills in the cut copy. When it
    // returns false there is no cut to look at, and the case ends here.
    ASSERT_EQ(c.concerned, whole.shard(shard, &cut));
    if (!c.concerned)
      continue;
    EXPECT_EQ(c.read.index(), cut.read.index());
    EXPECT_EQ(ql::profile_flag_t::PROFILE, cut.profile);
    EXPECT_EQ(read_mode_t::OUTDATED, cut.read_mode);
    EXPECT_EQ(c.cut_region, cut.get_region());
  }

  // Beyond the region itself: the stamp inside an intersection read is cut along with the read, so
  // that the two cover the same keys.
  read_t cut;
  ASSERT_TRUE(read_of(geo).shard(shard, &cut));
  EXPECT_EQ(common, std::get<intersecting_geo_read_t>(cut.read.as_variant()).stamp->region);
  ASSERT_TRUE(read_of(limit).shard(shard, &cut));
  // The current shard is the whole region that the read was cut for, not the smaller part it
  // shares with the subscription.
  EXPECT_EQ(shard, std::get<changefeed_limit_subscribe_t>(cut.read.as_variant()).current_shard);
  ASSERT_TRUE(read_of(nearest).shard(shard, &cut));
  // The number of nearest rows is not divided, since all of them may lie in one shard.
  EXPECT_EQ(3u, std::get<nearest_geo_read_t>(cut.read.as_variant()).max_results);
}

TEST(ReadCut, RegionsThatShareKeysButNoHashesAreNotConcerned) {
  // The keys are the same in all three regions, so a cut that compared just the key ranges would
  // wrongly report an overlap. One shard begins exactly where the low hashes end, the other lies
  // further away.
  const region_t low_hashes(0, HASH_REGION_HASH_SIZE / 2, keys("a", "z"));
  const region_t high_hashes(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, keys("a", "z"));
  const region_t upper_quarter(HASH_REGION_HASH_SIZE / 4 * 3, HASH_REGION_HASH_SIZE, keys("a", "z"));
  for (const read_t::variant_t &alternative :
       std::vector<read_t::variant_t>{range_read(low_hashes), distribution_read_t(1, 0, low_hashes),
                                      dummy_read_t(low_hashes), changefeed_stamp_t({}, low_hashes)}) {
    read_t cut;
    EXPECT_FALSE(read_of(alternative).shard(high_hashes, &cut)) << "alternative " << alternative.index();
    EXPECT_FALSE(read_of(alternative).shard(upper_quarter, &cut)) << "alternative " << alternative.index();
  }
}

TEST(ReadCut, ARangeReadCarriesTheShardItWasCutForAndAShareOfTheBatch) {
  rget_read_t whole = range_read(region_t::universe());
  whole.stamp = changefeed_stamp_t({}, region_t::universe());
  whole.batchspec = ql::batchspec_t::all().capped_at(1000);
  whole.sorting = sorting_t::ASCENDING;
  // Has no right end, which lets the test see that the cut copy gets one at the greatest key.
  const region_t last_shard = whole_hash(keys_from("m"));

  read_t cut;
  ASSERT_TRUE(read_of(whole).shard(last_shard, &cut));
  const rget_read_t &rr = std::get<rget_read_t>(cut.read.as_variant());
  EXPECT_FALSE(rr.region.inner.right.unbounded);
  EXPECT_EQ(store_key_t::max(), rr.region.inner.right.key());
  EXPECT_EQ(store_key_t("m"), rr.region.inner.left);
  EXPECT_EQ(bounded(last_shard), rr.current_shard);
  // The stamp has to follow the region of the cut, including its new right end.
  EXPECT_EQ(rr.region, rr.stamp->region);
  // In whole numbers 8000 / 56 is 142, and one more makes 143. The added one also keeps a share
  // from becoming zero when the batch is small.
  EXPECT_EQ(1000 * 8 / 56 + 1, rr.batchspec.get_max_els());
  EXPECT_EQ(sorting_t::ASCENDING, rr.sorting);
  EXPECT_EQ("t", rr.table_name);
}

TEST(ReadCut, AResumedRangeReadStartsAtItsHintInTheRegionsThatHaveOne) {
  const region_t left_shard = whole_hash(keys("", "m"));
  const region_t right_shard = whole_hash(keys_from("m"));
  struct case_t {
    sorting_t sorting;
    const char *resume;
    key_range_t expected;  // of the left shard's cut
  };
  // The resume key cuts the side where reading starts. Ascending and unordered reads go on from
  // "f" to "m". A descending read has "f" as its new right end, which is open, so "f" itself is
  // not read again.
  const std::vector<case_t> cases = {
      {sorting_t::ASCENDING, "f", keys("f", "m")},
      {sorting_t::UNORDERED, "f", keys("f", "m")},
      {sorting_t::DESCENDING, "f", keys("", "f")},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "sorting " << static_cast<int>(c.sorting));
    rget_read_t whole = range_read(region_t::universe());
    whole.sorting = c.sorting;
    whole.batchspec = ql::batchspec_t::all().capped_at(700);
    // Only the left shard is still to be read; the read of the other region ended.
    whole.hints.emplace();
    (*whole.hints)[left_shard] = store_key_t(c.resume);
    (*whole.hints)[whole_hash(keys("x", "y"))] = store_key_t("x");
    read_t cut;
    // The right shard contains the hinted range "x" to "y", yet it is not concerned: a hint counts
    // for the region it is stored under, and an overlap is not enough.
    EXPECT_FALSE(read_of(whole).shard(right_shard, &cut));
    ASSERT_TRUE(read_of(whole).shard(left_shard, &cut));
    const rget_read_t &rr = std::get<rget_read_t>(cut.read.as_variant());
    EXPECT_EQ(c.expected, rr.region.inner);
    // The hint is already worked into the cut region, so the copy no longer carries it. The
    // current shard below remains the full shard and does not move with the hint.
    EXPECT_FALSE(rr.hints.has_value());
    EXPECT_EQ(left_shard, rr.current_shard);
    // Divided among the two regions still being read.
    EXPECT_EQ(700 * 8 / 14 + 1, rr.batchspec.get_max_els());
    // Or among the regions that the read's batch is shared with, when the reader names more.
    whole.batch_shares = 5;
    // The divisor is seven times the number of shares. Two regions give 5600 / 14 + 1 = 401 rows
    // each, and five shares give 5600 / 35 + 1 = 161. The copy drops the share count once it has
    // been applied.
    ASSERT_TRUE(read_of(whole).shard(left_shard, &cut));
    const rget_read_t &shared = std::get<rget_read_t>(cut.read.as_variant());
    EXPECT_EQ(700 * 8 / 35 + 1, shared.batchspec.get_max_els());
    EXPECT_FALSE(shared.batch_shares.has_value());
  }
}

TEST(ReadCut, AResumedSecondaryIndexReadMovesItsIndexRange) {
  const region_t shard = whole_hash(keys("", "m"));
  struct case_t {
    sorting_t sorting;
    key_range_t expected;
  };
  // The resume key "q" lies outside the shard's primary keys, which end at "m", but inside the
  // index range from "g" to "w". It can therefore be applied to the index range alone.
  const std::vector<case_t> cases = {
      {sorting_t::ASCENDING, keys("q", "w")},
      {sorting_t::DESCENDING, keys("g", "q")},
  };
  for (const case_t &c : cases) {
    rget_read_t whole = range_read(region_t::universe());
    whole.sorting = c.sorting;
    whole.sindex.emplace();
    whole.sindex->id = "by_name";
    whole.sindex->region = whole_hash(keys("g", "w"));
    whole.hints.emplace();
    (*whole.hints)[shard] = store_key_t("q");
    read_t cut;
    ASSERT_TRUE(read_of(whole).shard(shard, &cut));
    const rget_read_t &rr = std::get<rget_read_t>(cut.read.as_variant());
    EXPECT_EQ(c.expected, rr.sindex->region->inner) << "sorting " << static_cast<int>(c.sorting);
    // The primary key range is the shard's part only; the resume key applies to the index.
    EXPECT_EQ(keys("", "m"), rr.region.inner);
  }
}

TEST(ReadCut, AResumeKeyThatLeavesNothingToReadFailsTheQuery) {
  const region_t shard = whole_hash(keys("c", "m"));
  struct case_t {
    sorting_t sorting;
    bool sindex;
    const char *check;
  };
  // Both resume keys leave an empty range. Descending with "c" turns "c" to "m" into "c" to "c",
  // and ascending with "g" turns the index range "a" to "g" into "g" to "g".
  const std::vector<case_t> cases = {
      {sorting_t::DESCENDING, false, "!rr->region.inner.is_empty()"},
      {sorting_t::ASCENDING, true, "!rr->sindex->region->inner.is_empty()"},
  };
  for (const case_t &c : cases) {
    rget_read_t whole = range_read(region_t::universe());
    whole.sorting = c.sorting;
    if (c.sindex) {
      whole.sindex.emplace();
      whole.sindex->region = whole_hash(keys("a", "g"));
    }
    whole.hints.emplace();
    // Descending, the primary range ends at its own left key; ascending, the index range starts at its right end.
    (*whole.hints)[shard] = store_key_t(c.sindex ? "g" : "c");
    read_t cut;
    // The expected text is the checked expression as it stands in the source, so renaming a
    // variable in that check means changing this string as well. The same goes for the death tests
    // below.
    test_support::expect_sanity_failure([&] { read_of(whole).shard(shard, &cut); }, c.check);
  }
}

TEST(ReadCut, AResumeKeyThatCannotApplyStopsTheServer) {
  const region_t shard = whole_hash(keys("c", "m"));
  rget_read_t whole = range_read(region_t::universe());
  whole.hints.emplace();
  (*whole.hints)[shard] = store_key_t("a");
  read_t cut;
  // The resume key "a" lies left of the shard's first key "c". The statement runs in a child
  // process, so this test goes on with the same read and changes it for the next check.
  EXPECT_DEATH(read_of(whole).shard(shard, &cut), "it->second >= rr->region.inner.left");
  whole.sorting = sorting_t::DESCENDING;
  (*whole.hints)[shard] = store_key_t("p");
  // For a descending read the key is a right end, and "p" lies beyond the shard's right end "m".
  EXPECT_DEATH(read_of(whole).shard(shard, &cut), "rb <= rr->region.inner.right");
  // A secondary-index read is resumed within its index range, which it must carry.
  whole.sindex.emplace();
  // The index was just created without a region, so there is no index range that the resume key
  // could be applied to.
  EXPECT_DEATH(read_of(whole).shard(shard, &cut), "rr->sindex->region");
}

TEST(ReadCut, AReadOfAListOfKeysKeepsTheKeysOfTheRegion) {
  rget_read_t whole = range_read(region_t::universe());
  whole.selected_keys.emplace();
  (*whole.selected_keys)[store_key_t("b")] = 1;
  (*whole.selected_keys)[store_key_t("d")] = 2;
  (*whole.selected_keys)[store_key_t("k")] = 3;
  (*whole.selected_keys)[store_key_t("q")] = 1;
  read_t cut;
  ASSERT_TRUE(read_of(whole).shard(whole_hash(keys("c", "m")), &cut));
  const std::map<store_key_t, uint64_t> expected = {{store_key_t("d"), 2}, {store_key_t("k"), 3}};
  // Of the four keys, "d" and "k" lie between "c" and "m", and they keep their counts 2 and 3.
  EXPECT_EQ(expected, std::get<rget_read_t>(cut.read.as_variant()).selected_keys);
  // The region from "e" to "j" is inside the read's region, but none of the listed keys falls into
  // it, so there is nothing to read there.
  EXPECT_FALSE(read_of(whole).shard(whole_hash(keys("e", "j")), &cut));
}

// Cut for every shard of a table, the concerned parts of a read tile the read's own region; a read of one key
// concerns exactly the one shard that holds it.
TEST(ReadCut, ATableCutIntoShardsIsCoveredOnceByTheCuts) {
  // Starts and ends on possible cut keys. With 32 key shards the read touches the 15 shards that
  // start at "k005" to "k019"; with 7 it touches the last two. Cut by hash, each shard is
  // concerned, because the key range of each is the whole key space.
  const region_t read_region = whole_hash(keys("k005", "k020"));
  // The probes are the least key, a key exactly on a cut, one between the cuts "k019" and "k020",
  // one behind all the cuts, and the greatest key.
  const std::vector<store_key_t> probes = {store_key_t(""), store_key_t("k005"), store_key_t("k0199"),
                                           store_key_t("zz"), store_key_t::max()};
  for (int n : {1, 2, 7, 32}) {
    for (const std::vector<region_t> &shards : {key_shards(n), hash_shards(n)}) {
      SCOPED_TRACE(testing::Message() << n << " shards");
      std::vector<region_t> cut_regions;
      for (const region_t &shard : shards) {
        read_t cut;
        if (read_of(range_read(read_region)).shard(shard, &cut)) {
          cut_regions.push_back(std::get<rget_read_t>(cut.read.as_variant()).region);
        }
      }
      region_t joined;
      // Asserted before the comparison, since the joined region has no meaning if the parts could
      // not be joined.
      ASSERT_EQ(REGION_JOIN_OK, region_join(cut_regions, &joined));
      EXPECT_EQ(read_region, joined);
      for (const store_key_t &key : probes) {
        // Counted rather than noted as found or not found, so a key claimed by two shards fails
        // just as a key claimed by none does.
        int concerned = 0;
        for (const region_t &shard : shards) {
          read_t cut;
          concerned += read_of(point_read_t(key)).shard(shard, &cut) ? 1 : 0;
        }
        // The greatest key lies past the bounded end of every read's region.
        EXPECT_EQ(key == store_key_t::max() ? 0 : 1, concerned) << key.to_quoted_string();
      }
    }
  }
}

TEST(ReadCut, RoutingFlagsOfEachKindOfRead) {
  rget_read_t stamped = range_read(region_t::universe());
  stamped.stamp = changefeed_stamp_t({}, region_t::universe());
  intersecting_geo_read_t geo;
  intersecting_geo_read_t stamped_geo;
  stamped_geo.stamp = changefeed_stamp_t({}, region_t::universe());
  struct case_t {
    read_t::variant_t read;
    bool route_to_primary;
    bool needs_snapshot;
  };
  // A stamp changes how the range and intersection reads are routed: without one they need a
  // snapshot, with one they go to the primary and need none. No kind of read listed here asks for
  // both, and the point read and the dummy read ask for neither.
  const std::vector<case_t> cases = {
      {point_read_t(store_key_t("a")), false, false},
      {range_read(region_t::universe()), false, true},
      {stamped, true, false},
      {geo, false, true},
      {stamped_geo, true, false},
      {nearest_geo_read_t(), false, true},
      {changefeed_subscribe_t(), true, false},
      {changefeed_stamp_t(), true, false},
      {changefeed_limit_subscribe_t(), true, false},
      {changefeed_point_stamp_t(), true, false},
      {distribution_read_t(), false, true},
      {dummy_read_t(), false, false},
  };
  for (const case_t &c : cases) {
    const read_t r = read_of(c.read);
    EXPECT_EQ(c.route_to_primary, r.route_to_primary()) << "alternative " << c.read.index();
    EXPECT_EQ(c.needs_snapshot, r.needs_snapshot()) << "alternative " << c.read.index();
  }
}

}  // namespace read_cut_test
}  // namespace
