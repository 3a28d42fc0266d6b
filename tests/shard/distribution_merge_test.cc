// Merging the shards' sampled key counts: hash shards of one key range stand for each other and are scaled up,
// counts beyond 32 bits, key ranges in any order, and thinning the result down to a number of entries.

#include "shard/distribution_merge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shard/protocol.hpp"

namespace {
namespace distribution_merge_test {

typedef std::map<store_key_t, int64_t> counts_t;

const key_range_t left_keys(key_range_t::closed, store_key_t(""), key_range_t::open, store_key_t("m"));
const key_range_t right_keys(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());

// The answer of the shard of that half of the hash range (0 or 1) and key range.
read_response_t answer(int hash_half, const key_range_t &range, counts_t counts) {
  distribution_read_response_t d;
  d.region = region_t(HASH_REGION_HASH_SIZE / 2 * hash_half, HASH_REGION_HASH_SIZE / 2 * (hash_half + 1), range);
  d.counts_by_key = std::move(counts);
  return read_response_t(std::move(d));
}

store_key_t k(const char *key) { return store_key_t(key); }

// Ten keys "k0" .. "k9" counted 1 .. 10.
counts_t ten_entries() {
  counts_t out;
  for (int i = 0; i < 10; ++i) out[store_key_t(strprintf("k%d", i))] = i + 1;
  return out;
}

TEST(DistributionMerge, HashShardsOfOneKeyRangeAreScaledToTheirTotal) {
  struct case_t {
    const char *name;
    std::vector<read_response_t> answers;
    counts_t expected;
  };
  const std::vector<case_t> cases = {
      {"sums 30 and 10: the first's counts times 40/30, truncated",
       {answer(0, left_keys, {{k("a"), 10}, {k("b"), 20}}), answer(1, left_keys, {{k("a"), 4}, {k("c"), 6}})},
       {{k("a"), 13}, {k("b"), 26}}},
      {"the larger shard wins wherever it comes",
       {answer(1, left_keys, {{k("a"), 4}, {k("c"), 6}}), answer(0, left_keys, {{k("a"), 10}, {k("b"), 20}})},
       {{k("a"), 13}, {k("b"), 26}}},
      {"sums beyond 32 bits",
       {answer(0, left_keys, {{k("a"), 3000000000}, {k("b"), 3000000000}}),
        answer(1, left_keys, {{k("a"), 1000000000}, {k("b"), 1000000000}})},
       {{k("a"), 4000000000}, {k("b"), 4000000000}}},
      {"equal sums keep the shard of the lower hashes",
       {answer(1, left_keys, {{k("x"), 5}}), answer(0, left_keys, {{k("y"), 5}})},
       {{k("y"), 10}}},
      {"key ranges side by side are each scaled on their own",
       {answer(0, right_keys, {{k("p"), 2}}), answer(1, left_keys, {{k("a"), 1}}), answer(1, right_keys, {{k("q"), 6}}),
        answer(0, left_keys, {{k("b"), 3}})},
       {{k("b"), 4}, {k("q"), 8}}},
      {"a key counted in two key ranges keeps the count of the lower range",
       {answer(0, right_keys, {{k("m"), 7}}), answer(0, left_keys, {{k("m"), 1}})},
       {{k("m"), 1}}},
      {"a key range without keys adds nothing",
       {answer(0, left_keys, {}), answer(1, left_keys, {{k("a"), 0}}), answer(0, right_keys, {{k("r"), 3}})},
       {{k("r"), 3}}},
  };
  for (const case_t &c : cases) {
    const distribution_read_response_t merged = merge_distributions(c.answers.data(), c.answers.size(), 0);
    EXPECT_EQ(c.expected, merged.counts_by_key) << c.name;
    EXPECT_EQ(region_t(), merged.region) << c.name;
  }
}

TEST(DistributionMerge, AResultLimitThinsOutTheMergedEntries) {
  struct case_t {
    uint32_t result_limit;
    counts_t expected;
  };
  const std::vector<case_t> cases = {
      {0, ten_entries()},
      {10, ten_entries()},
      {11, ten_entries()},
      // Each kept entry absorbs the next 10 / limit entries.
      {3, {{k("k0"), 1 + 2 + 3 + 4}, {k("k4"), 5 + 6 + 7 + 8}, {k("k8"), 9 + 10}}},
      {4, {{k("k0"), 1 + 2 + 3}, {k("k3"), 4 + 5 + 6}, {k("k6"), 7 + 8 + 9}, {k("k9"), 10}}},
      {9, {{k("k0"), 1 + 2}, {k("k2"), 3 + 4}, {k("k4"), 5 + 6}, {k("k6"), 7 + 8}, {k("k8"), 9 + 10}}},
      {1, {{k("k0"), 55}}},
  };
  for (const case_t &c : cases) {
    const read_response_t one = answer(0, left_keys, ten_entries());
    // The other hash half counted nothing, so nothing is scaled.
    const read_response_t answers[] = {one, answer(1, left_keys, {})};
    EXPECT_EQ(c.expected, merge_distributions(answers, 2, c.result_limit).counts_by_key) << "limit " << c.result_limit;
    // The store thins its own answer the same way, under the same condition.
    if (c.result_limit != 0 && c.result_limit < 10) {
      counts_t in_place = ten_entries();
      combine_distribution_entries(c.result_limit, &in_place);
      EXPECT_EQ(c.expected, in_place) << "limit " << c.result_limit;
    }
  }
}

TEST(DistributionMerge, AnAnswerOfAnotherKindStopsTheServer) {
  const read_response_t answers[] = {answer(0, left_keys, {}), read_response_t(dummy_read_response_t())};
  EXPECT_DEATH(merge_distributions(answers, 2, 0), "result != 0");
}

}  // namespace distribution_merge_test
}  // namespace
