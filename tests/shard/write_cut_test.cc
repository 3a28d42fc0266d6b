// Cutting writes to shard regions: the rows of batched writes that a region holds, point writes and deletes by their
// key, syncs and dummy writes by their region, and a batch cut for every shard of a table (one region at a time and
// through one cutter for all of them).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/js_func.hpp"
#include "shard/protocol.hpp"

namespace {
namespace write_cut_test {

using test_support::parse_json;

// Cuts writes to regions with write_t::shard, and batches also through write_t::cutter_t, then
// looks at the returned flag and at what the cut holds. The flag says whether the region is
// concerned, and the cut is read only when it is true. Inputs come from small helpers: names
// become rows or store keys, and write_of wraps them with a fixed durability, profile and these
// limits, which expect_kept_around_the_write looks for afterwards. The last test checks the cuts
// of a whole table's shards against each other and against the batch.
const ql::configured_limits_t some_limits(17, 5000);

// The left end belongs to the range and the right end does not: keys("c", "m") holds "c" but not
// "m". Several cases below rest on this.
key_range_t keys(const char *left, const char *right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

// These settings are the ones expect_kept_around_the_write compares with, so the two must change
// together.
write_t write_of(write_t::variant_t alternative) {
  return write_t(std::move(alternative), durability_choice_t::SOFT, ql::profile_flag_t::PROFILE, some_limits);
}

// The key under which the row of the primary key value is stored.
store_key_t key_of(const ql::datum_t &id) { return store_key_t(id.print_primary()); }

// Each call makes a new function object, so comparing pointers shows that a cut carries the very
// function it was given.
counted_t<const ql::func_t> js(const char *source) {
  return make_counted<const ql::js_func_t>(source, 9, ql::backtrace_id_t(4));
}

// The id is pasted into the JSON text unescaped, so it must not contain quotes or backslashes.
std::vector<ql::datum_t> rows(const std::vector<const char *> &ids) {
  std::vector<ql::datum_t> out;
  for (const char *id : ids) out.push_back(parse_json(strprintf("{\"name\": \"%s\", \"n\": 1}", id)));
  return out;
}

// The insert's own limits (9, 99) differ from those of the write around it (17, 5000), so a cut
// that mixed them up would fail.
batched_insert_t insert_of(const std::vector<const char *> &ids, const counted_t<const ql::func_t> &conflict) {
  return batched_insert_t(rows(ids), "name", conflict_behavior_t::FUNCTION, conflict, ql::configured_limits_t(9, 99),
                          {}, return_changes_t::ALWAYS);
}

// Gives the keys under which rows() of the same names are stored, so one region picks the same
// names from an insert and from a replace.
std::vector<store_key_t> store_keys(const std::vector<const char *> &ids) {
  std::vector<store_key_t> out;
  for (const char *id : ids) out.push_back(key_of(ql::datum_t(id)));
  return out;
}

void expect_kept_around_the_write(const write_t &cut) {
  EXPECT_EQ(durability_choice_t::SOFT, cut.durability);
  EXPECT_EQ(ql::profile_flag_t::PROFILE, cut.profile);
  EXPECT_EQ(some_limits, cut.limits);
}

TEST(WriteCut, ABatchedInsertKeepsTheRowsOfTheRegionInOrder) {
  // Primary keys of strings begin with "S", so the region of names "b" to "m" is that of keys "Sb" to "Sm".
  const region_t shard(keys("Sb", "Sm"));
  const counted_t<const ql::func_t> conflict = js("(function(id, o, n) { return n; })");
  write_t cut;
  // "Sa" lies below the region and "Sz" above it. The rest must come out as k, c, the order of the
  // batch and not of the keys.
  ASSERT_TRUE(write_of(insert_of({"k", "a", "c", "z"}, conflict)).shard(shard, &cut));
  expect_kept_around_the_write(cut);
  const batched_insert_t &bi = std::get<batched_insert_t>(cut.write.as_variant());
  ASSERT_EQ(2u, bi.inserts.size());
  EXPECT_EQ(rows({"k", "c"})[0], bi.inserts[0]);
  EXPECT_EQ(rows({"k", "c"})[1], bi.inserts[1]);
  EXPECT_EQ("name", bi.pkey);
  EXPECT_EQ(conflict_behavior_t::FUNCTION, bi.conflict);
  ASSERT_TRUE(bi.conflict_func.has_value());
  EXPECT_EQ(conflict.get(), bi.conflict_func->get_func().get());
  EXPECT_EQ(ql::configured_limits_t(9, 99), bi.limits);
  EXPECT_EQ(return_changes_t::ALWAYS, bi.return_changes);

  EXPECT_TRUE(write_of(insert_of({"k"}, conflict)).shard(shard, &cut));
  // "m" is the edge case: its key "Sm" is the open right end, so no row is left and the region is
  // not concerned.
  EXPECT_FALSE(write_of(insert_of({"a", "z", "m"}, conflict)).shard(shard, &cut));
}

TEST(WriteCut, ABatchedInsertOfARowWithoutItsPrimaryKeyFails) {
  batched_insert_t insert = insert_of({"k"}, js("(function(id, o, n) { return n; })"));
  insert.inserts.push_back(parse_json("{\"n\": 2}"));
  const write_t whole = write_of(insert);
  // Both ways of cutting must fail alike. The cutter is built inside the try block, so it may
  // throw either when built or when asked for a shard.
  for (bool by_cutter : {false, true}) {
    write_t cut;
    try {
      if (by_cutter) {
        write_t::cutter_t(whole).shard(region_t::universe(), &cut);
      } else {
        whole.shard(region_t::universe(), &cut);
      }
      ADD_FAILURE() << "a row without its primary key was cut";
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::NON_EXISTENCE, e.get_type());
      // Only the start of the message is compared, as the text after the line break is not fixed
      // here.
      EXPECT_EQ(0u, std::string(e.what()).find("No attribute `name` in object:\n")) << e.what();
    }
  }
}

TEST(WriteCut, ABatchedReplaceKeepsTheKeysOfTheRegionInOrder) {
  const region_t shard(keys("Sb", "Sm"));
  const counted_t<const ql::func_t> f = js("(function(row) { return row; })");
  global_optargs_t optargs;
  optargs.add("db", [&] { return f; });
  const batched_replace_t whole(store_keys({"k", "a", "c", "z"}), "name", f, optargs, {}, return_changes_t::YES);
  write_t cut;
  ASSERT_TRUE(write_of(whole).shard(shard, &cut));
  expect_kept_around_the_write(cut);
  const batched_replace_t &br = std::get<batched_replace_t>(cut.write.as_variant());
  EXPECT_EQ(store_keys({"k", "c"}), br.keys);
  EXPECT_EQ("name", br.pkey);
  EXPECT_EQ(f.get(), br.f.get_func().get());
  EXPECT_TRUE(br.optargs.contains("db"));
  EXPECT_EQ(return_changes_t::YES, br.return_changes);

  // Neither key is inside: "Sa" is below the left end and "Sm" is the excluded right end.
  const batched_replace_t none_here(store_keys({"a", "m"}), "name", f, optargs, {}, return_changes_t::YES);
  EXPECT_FALSE(write_of(none_here).shard(shard, &cut));
}

TEST(WriteCut, PointWritesByTheirKeyAndRegionWritesByTheirRegion) {
  const region_t shard(keys("c", "m"));
  // The two regions share the keys from "c" to "m" but no hashes, so their intersection is empty
  // although their key ranges overlap.
  const region_t low_hashes(0, HASH_REGION_HASH_SIZE / 2, keys("a", "z"));
  const region_t high_hashes(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, keys("c", "m"));
  const ql::datum_t row = parse_json("{\"id\": 1}");
  struct case_t {
    write_t::variant_t write;
    const region_t *shard;
    bool concerned;
  };
  // Points on the bounds and regions that merely touch are covered: a sync from "m" to "z" meets
  // the shard only at its excluded end and does not concern it.
  const std::vector<case_t> cases = {
      {point_write_t(store_key_t("c"), row, false), &shard, true},
      {point_write_t(store_key_t("m"), row, false), &shard, false},
      {point_delete_t(store_key_t("l")), &shard, true},
      {point_delete_t(store_key_t("b")), &shard, false},
      {sync_t(region_t(keys("a", "e"))), &shard, true},
      {sync_t(region_t(keys("m", "z"))), &shard, false},
      {dummy_write_t(region_t(keys("d", "z"))), &shard, true},
      {dummy_write_t(low_hashes), &high_hashes, false},
  };
  for (const case_t &c : cases) {
    write_t cut;
    ASSERT_EQ(c.concerned, write_of(c.write).shard(*c.shard, &cut)) << "alternative " << c.write.index();
    if (!c.concerned)
      continue;
    expect_kept_around_the_write(cut);
    // The cut must hold the same kind of write; its contents are checked after the loop.
    ASSERT_EQ(c.write.index(), cut.write.index());
  }

  write_t cut;
  ASSERT_TRUE(write_of(point_write_t(store_key_t("c"), row, false)).shard(shard, &cut));
  EXPECT_EQ(row, std::get<point_write_t>(cut.write.as_variant()).data);
  EXPECT_FALSE(std::get<point_write_t>(cut.write.as_variant()).overwrite);
  ASSERT_TRUE(write_of(sync_t(region_t(keys("a", "e")))).shard(shard, &cut));
  // A region write is narrowed to the overlap: "a" to "e" cut by "c" to "m" leaves "c" to "e".
  EXPECT_EQ(region_t(keys("c", "e")), std::get<sync_t>(cut.write.as_variant()).region);
  // A write takes an unbounded region as it is.
  const region_t right_end(key_range_t(key_range_t::closed, store_key_t("q"), key_range_t::none, store_key_t()));
  ASSERT_TRUE(write_of(dummy_write_t(region_t::universe())).shard(right_end, &cut));
  EXPECT_EQ(right_end, std::get<dummy_write_t>(cut.write.as_variant()).region);
}

// Every row of a batch lands in exactly one shard's cut, and each cut keeps the batch's order.
TEST(WriteCut, ABatchCutForEveryShardOfATableSendsEachRowOnce) {
  std::vector<std::string> names;
  // Since 37 and 100 share no factor, this visits each number from 0 to 99 once, out of order:
  // row00, row37, row74, row11. The batch order thus differs from the key order, and a cut that
  // sorted its rows would be noticed.
  for (int i = 0; i < 100; ++i) names.push_back(strprintf("row%02d", (i * 37) % 100));
  std::vector<const char *> ids;
  // These pointers refer to the strings in names, which must not change while ids is in use.
  for (const std::string &name : names) ids.push_back(name.c_str());
  const write_t insert = write_of(insert_of(ids, js("(function(id, o, n) { return n; })")));
  const write_t replace = write_of(
      batched_replace_t(store_keys(ids), "name", js("(function(row) { return row; })"), {}, {}, return_changes_t::NO));
  // The names of the rows a cut write holds, in its order.
  const auto names_of = [](const write_t &cut) {
    std::vector<std::string> out;
    if (const auto *bi = std::get_if<batched_insert_t>(&cut.write.as_variant())) {
      for (const ql::datum_t &row : bi->inserts) out.push_back(row.get_field("name").as_str().to_std());
    } else {
      for (const store_key_t &key : std::get<batched_replace_t>(cut.write.as_variant()).keys) {
        // Drops the leading "S" of a string's primary key, so replaces and inserts can be compared
        // by the same names.
        out.push_back(key.as_string().substr(1));
      }
    }
    return out;
  };
  for (int n : {1, 2, 7, 32}) {
    for (bool by_hash : {false, true}) {
      std::vector<region_t> shards;
      for (int i = 0; i < n; ++i) {
        if (by_hash) {
          // The shard width is rounded down, so the last shard runs to the full hash size;
          // otherwise hashes at the top could belong to no shard.
          shards.emplace_back(HASH_REGION_HASH_SIZE / n * i,
                              i + 1 == n ? HASH_REGION_HASH_SIZE : HASH_REGION_HASH_SIZE / n * (i + 1),
                              key_range_t::universe());
        } else {
          // Each right end is computed as the next shard's left end, so there are no gaps or
          // overlaps. For 7 shards the cuts fall at row14, row28, row42, row57, row71 and row85;
          // the first shard starts at the empty key and the last has no right end.
          const store_key_t left(i == 0 ? std::string() : strprintf("Srow%02d", i * 100 / n));
          shards.emplace_back(i + 1 == n ? key_range_t(key_range_t::closed, left, key_range_t::none, store_key_t())
                                         : key_range_t(key_range_t::closed, left, key_range_t::open,
                                                       store_key_t(strprintf("Srow%02d", (i + 1) * 100 / n))));
        }
      }
      for (const write_t *whole : {&insert, &replace}) {
        SCOPED_TRACE(testing::Message() << n << (by_hash ? " hash" : " key") << " shards, alternative "
                                        << whole->write.index());
        // A multiset, so that a row sent to two shards counts twice and fails the final
        // comparison.
        std::multiset<std::string> seen;
        // One cutter for all the shards cuts as each shard's own cut does.
        const write_t::cutter_t cutter(*whole);
        for (const region_t &shard : shards) {
          write_t cut;
          write_t cut_by_cutter;
          const bool concerned = whole->shard(shard, &cut);
          ASSERT_EQ(concerned, cutter.shard(shard, &cut_by_cutter));
          if (!concerned)
            continue;
          EXPECT_EQ(names_of(cut), names_of(cut_by_cutter));
          const std::vector<std::string> in_order = names_of(cut);
          // Filters the batch by what the cut holds, which tests the order alone. Whether those
          // rows belong here is checked by region_contains_key below, and whether one is missing
          // by the total at the end.
          std::vector<std::string> expected;
          for (const std::string &name : names) {
            if (std::find(in_order.begin(), in_order.end(), name) != in_order.end())
              expected.push_back(name);
          }
          EXPECT_EQ(expected, in_order);
          for (const std::string &name : in_order) {
            EXPECT_TRUE(region_contains_key(shard, key_of(ql::datum_t(name.c_str())))) << name;
          }
          seen.insert(in_order.begin(), in_order.end());
        }
        EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), seen);
      }
    }
  }
}

}  // namespace write_cut_test
}  // namespace
