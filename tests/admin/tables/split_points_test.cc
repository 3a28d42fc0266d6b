// The split points: uniform over uuid keys, interpolated between old boundaries when a table shrinks, quantiles of
// the sampled key distribution when it grows (read through the table's query interface, whose failures become the
// table's), and the key arithmetic that keeps every result strictly increasing.

#include "admin/tables/split_points.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tables/fake_table_interface.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/datum.hpp"
#include "runtime/thread_pool.hpp"
#include "shard/protocol.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace split_points_test {

store_key_t key(const std::string &bytes) { return store_key_t(bytes); }

store_key_t uuid_key(const char *text) { return store_key_t(ql::datum_t(text).print_primary()); }

std::vector<store_key_t> keys(std::vector<std::string> list) {
  std::vector<store_key_t> out;
  for (const std::string &k : list) out.push_back(key(k));
  return out;
}

table_shard_scheme_t scheme(std::vector<std::string> points) {
  table_shard_scheme_t s;
  s.split_points = keys(std::move(points));
  return s;
}

using tables_test::fake_table_interface_t;

TEST(SplitPointsTest, UniformOverUuidKeys) {
  table_shard_scheme_t out = scheme({"stale"});
  uniform_uuid_split_points(1, &out);
  EXPECT_TRUE(out.split_points.empty());

  uniform_uuid_split_points(2, &out);
  EXPECT_EQ(std::vector<store_key_t>{uuid_key("7fffffff-ffff-ffff-0000-000000000000")}, out.split_points);

  uniform_uuid_split_points(3, &out);
  EXPECT_EQ((std::vector<store_key_t>{uuid_key("55555555-5555-5555-0000-000000000000"),
                                      uuid_key("aaaaaaaa-aaaa-aaaa-0000-000000000000")}),
            out.split_points);
  EXPECT_EQ(uuid_key("00000000-0000-0001-0000-000000000000"), uuid_position_key(1));
}

TEST(SplitPointsTest, InterpolatedKeysStayBetweenTheirEnds) {
  const store_key_t max = store_key_t::max();
  struct case_t {
    store_key_t left, right;
    double fraction;
    store_key_t result;
  };
  const std::vector<case_t> cases = {
      // 61 00 00 00 and 62 00 00 00 halfway: 61 80 00 00, trailing zeros dropped.
      {key("a"), key("b"), 0.5, key("a\x80")},
      {key("a"), key("b"), 0, key("a")},
      {key("a"), key("b"), 1, key("b")},
      // The common prefix is kept; the words start after it.
      {key("xya"), key("xyb"), 0.25, key("xya\x40")},
      // A prefix of the other reads as zeros.
      {key("ab"), key("ab\x80"), 0.5, key("ab\x40")},
      {key(""), key("\x01"), 0.5, key(std::string("\x00\x80", 2))},
      // Results past the ends are clamped.
      {key("a"), key("a\x01"), 1, key("a\x01")},
      {key(std::string("a\x00", 2)), key("a\x01"), 0, key(std::string("a\x00", 2))},
      {key("a"), max, 0.5, key("\xb0\x7f\xff\xff")},
  };
  for (const case_t &k : cases) {
    const store_key_t got = interpolate_key(k.left, k.right, k.fraction);
    EXPECT_EQ(k.result, got) << k.left.to_quoted_string() << " " << k.right.to_quoted_string() << " " << k.fraction
                             << ": " << got.to_quoted_string();
    EXPECT_LE(k.left, got);
    EXPECT_LE(got, k.right);
  }
}

TEST(SplitPointsTest, EqualPointsBecomeDistinct) {
  const store_key_t max = store_key_t::max();
  store_key_t below_max = max;
  ASSERT_TRUE(below_max.decrement());
  store_key_t two_below_max = below_max;
  ASSERT_TRUE(two_below_max.decrement());
  struct case_t {
    std::vector<store_key_t> points, result;
  };
  const std::vector<case_t> cases = {
      {keys({"a", "a"}), {key("a"), key(std::string("a\x00", 2))}},
      {keys({"a", "a", "a", "b"}),
       {key("a"), key(std::string("a\x00", 2)), key(std::string("a\x00\x00", 3)), key("b")}},
      {keys({"a", "b"}), keys({"a", "b"})},
      // The greatest key cannot rise: the ones below it step down.
      {{max, max}, {below_max, max}},
      {{max, max, max}, {two_below_max, below_max, max}},
  };
  for (case_t k : cases) {
    make_split_points_distinct(&k.points);
    EXPECT_EQ(k.result, k.points);
  }
}

TEST(SplitPointsTest, ShrinkingInterpolatesBetweenOldBoundaries) {
  const table_shard_scheme_t four = scheme({"b", "d", "f"});
  table_shard_scheme_t out;
  // 4 to 2: the middle boundary exactly.
  split_points_by_interpolation(2, four, &out);
  EXPECT_EQ(keys({"d"}), out.split_points);
  // 3 to 2: halfway between the two old boundaries.
  split_points_by_interpolation(2, scheme({"b", "d"}), &out);
  EXPECT_EQ(keys({"c"}), out.split_points);
  // 2 to 1: none; the same count: the old ones.
  split_points_by_interpolation(1, four, &out);
  EXPECT_TRUE(out.split_points.empty());
  split_points_by_interpolation(4, four, &out);
  EXPECT_EQ(four, out);
  // 4 to 3: at 4/3 and 8/3 of the old shards, a third and two thirds into the old shards 1 and 2 (the words
  // mixed in double precision and truncated).
  split_points_by_interpolation(3, scheme({"\x10", "\x40", "\x70"}), &out);
  EXPECT_EQ(keys({"\x1f\xff\xff\xff", "\x60"}), out.split_points);
}

TEST(SplitPointsTest, GrowingSplitsTheDistributionEvenly) {
  std::map<store_key_t, int64_t> counts;
  for (char c = 'a'; c <= 'h'; ++c) counts[key(std::string(1, c))] = 10;
  table_shard_scheme_t out = scheme({"stale"});
  ASSERT_TRUE(split_points_from_distribution(counts, 4, &out));
  EXPECT_EQ(keys({"c", "e", "g"}), out.split_points);

  // Between sample keys by the counts: a third of the way from c, whose documents run to the greatest key.
  counts = {{key("a"), 10}, {key("b"), 0}, {key("c"), 30}};
  ASSERT_TRUE(split_points_from_distribution(counts, 2, &out));
  EXPECT_EQ(keys({"\x97\x55\x55\x55"}), out.split_points);
  // Two thirds of the way from a to c.
  counts = {{key("a"), 30}, {key("b"), 0}, {key("c"), 10}};
  ASSERT_TRUE(split_points_from_distribution(counts, 2, &out));
  EXPECT_EQ(keys({"b\x55\x55\x55"}), out.split_points);

  // Keys without documents do not count: two usable keys for three shards.
  EXPECT_FALSE(split_points_from_distribution(counts, 3, &out));
  EXPECT_EQ(keys({"b\x55\x55\x55"}), out.split_points);
  EXPECT_FALSE(split_points_from_distribution({}, 2, &out));
}

TEST(SplitPointsTest, ChoiceReadsOnlyWhenTheTableGrows) {
  run_in_thread_pool(
      [] {
        const uuid_u t = contract_test::id(0x51), gone = contract_test::id(0x52);
        table_basic_config_t basic;
        basic.name = name_string_t::guarantee_valid("t");
        meta_client_test::cluster_t cluster(1, {{t, meta_client_test::entry_t(basic, {})}});
        cond_t never;
        fake_table_interface_t table;
        for (char c = 'a'; c <= 'h'; ++c) table.counts[key(std::string(1, c))] = 10;
        const table_shard_scheme_t two = scheme({"d"});
        table_shard_scheme_t out;

        choose_split_points(t, &table, cluster.client.get(), 2, two, &never, &out);
        EXPECT_EQ(two, out);
        choose_split_points(t, &table, cluster.client.get(), 1, two, &never, &out);
        EXPECT_TRUE(out.split_points.empty());
        EXPECT_TRUE(table.reads.empty());

        choose_split_points(t, &table, cluster.client.get(), 4, two, &never, &out);
        EXPECT_EQ(keys({"c", "e", "g"}), out.split_points);
        // One outdated distribution read of everything, two levels deep, at most 128 keys.
        ASSERT_EQ(1u, table.reads.size());
        EXPECT_EQ(read_mode_t::OUTDATED, table.reads[0].read_mode);
        const distribution_read_t &asked = std::get<distribution_read_t>(table.reads[0].read.as_variant());
        EXPECT_EQ(2, asked.depth_limit);
        EXPECT_EQ(128u, asked.result_limit);
        EXPECT_EQ(region_t::universe(), asked.region);

        // Too few documented keys: uniform uuid points.
        table.counts = {{key("a"), 1}, {key("b"), 1}, {key("c"), 1}};
        choose_split_points(t, &table, cluster.client.get(), 4, scheme({}), &never, &out);
        table_shard_scheme_t uniform;
        uniform_uuid_split_points(4, &uniform);
        EXPECT_EQ(uniform, out);

        // A read no replica served: the table is unreachable while it is known, gone otherwise.
        table.fail_reads = true;
        EXPECT_THROW(choose_split_points(gone, &table, cluster.client.get(), 4, two, &never, &out),
                     no_such_table_exc_t);
        EXPECT_THROW(choose_split_points(t, &table, cluster.client.get(), 4, two, &never, &out), failed_table_op_exc_t);
        EXPECT_EQ(uniform, out);
      },
      1);
}

}  // namespace split_points_test
}  // namespace
