// The cutting of batched writes into shard writes: full writes of 128 rows, an uneven remainder split in two.

#include "query/write_batches.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {
namespace write_batches_test {

TEST(WriteBatchesTest, WritesHoldAtMost128RowsAndNoneIsTinyBesideAFullOne) {
  struct case_t {
    size_t rows;
    std::vector<size_t> sizes;
  };
  // With 300 rows, one full write leaves 172, which go out as 86 and 86. With 385, two full writes
  // leave 129, cut into 64 and 65. An odd remainder puts the smaller half first, as 255 shows with
  // 127 and 128.
  const std::vector<case_t> cases = {
      {0, {}},           {1, {1}},          {127, {127}},      {128, {128}},         {129, {64, 65}},
      {200, {100, 100}}, {255, {127, 128}}, {256, {128, 128}}, {300, {128, 86, 86}}, {385, {128, 128, 64, 65}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<int> rows(c.rows);
    // Distinct rising values make a lost, repeated or reordered row show when the batches are
    // joined again.
    std::iota(rows.begin(), rows.end(), 0);
    const std::vector<std::vector<int>> batches = split_into_batches(rows);
    std::vector<size_t> sizes;
    std::vector<int> joined;
    for (const std::vector<int> &batch : batches) {
      sizes.push_back(batch.size());
      joined.insert(joined.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(c.sizes, sizes);
    EXPECT_EQ(rows, joined);
  }
}

}  // namespace write_batches_test
}  // namespace
