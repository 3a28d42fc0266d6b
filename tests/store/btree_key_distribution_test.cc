// The key distribution of a shard's primary tree: its key count spread over the keys sampled from its top levels.

#include "store/btree_key_distribution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/btree_read_fixture.hpp"

namespace {
namespace btree_key_distribution_test {

using read_test::pkey;
using read_test::read_env_t;

void put_numbered(read_env_t *env, int n) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) rows.push_back("{\"id\":" + std::to_string(i) + "}");
  env->put_json(rows);
}

TEST(BtreeKeyDistribution, SpreadsTheKeyCountEvenlyOverTheSampledKeys) {
  read_test::with_read_env([&](read_env_t *env) {
    // No root: only the left key, with the whole (empty) count.
    const std::map<store_key_t, int64_t> empty = {{store_key_t(), 0}};
    EXPECT_EQ(empty, env->distribution(1, store_key_t()).counts_by_key);

    // One leaf: each of its keys is sampled, and there are no more keys than samples.
    put_numbered(env, 3);
    const std::map<store_key_t, int64_t> leaf = {{store_key_t(), 1}, {pkey(0), 1}, {pkey(1), 1}, {pkey(2), 1}};
    EXPECT_EQ(leaf, env->distribution(1, store_key_t()).counts_by_key);
    // A left key that is sampled too keeps the same count.
    const std::map<store_key_t, int64_t> from_one = {{pkey(0), 1}, {pkey(1), 1}, {pkey(2), 1}};
    EXPECT_EQ(from_one, env->distribution(1, pkey(1)).counts_by_key);

    // Many leaves below the root: the root's separators share the count.
    put_numbered(env, 3000);
    const std::map<store_key_t, int64_t> counts = env->distribution(1, store_key_t()).counts_by_key;
    ASSERT_GT(counts.size(), 2u);
    const int64_t per_key = 3000 / static_cast<int64_t>(counts.size() - 1);
    for (const auto &[key, count] : counts) EXPECT_EQ(per_key, count) << key.to_quoted_string();
  });
}

}  // namespace btree_key_distribution_test
}  // namespace
