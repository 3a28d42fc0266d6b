// The offset-to-token table against a node-based map: random adds, changes and removals of block offsets, through
// growth and the moves that keep its runs whole, with every offset present or gone looked up after each step.

#include "serializer/log/offset_token_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace {
namespace offset_token_table_test {

ls_block_token_pointee_t *fake_token(uint64_t n) { return reinterpret_cast<ls_block_token_pointee_t *>(n * 16 + 8); }

TEST(OffsetTokenTable, AgreesWithAMapThroughGrowthAndRemovals) {
  // Offsets on the device block and on the 4 KB block, few enough distinct ones that removals often hit the middle
  // of a run of neighbours.
  for (const int64_t step : {int64_t{512}, int64_t{4096}}) {
    std::mt19937_64 random(static_cast<uint64_t>(step));
    offset_token_table_t table;
    std::unordered_map<int64_t, ls_block_token_pointee_t *> expected;
    std::vector<int64_t> seen;
    for (int round = 0; round < 200000; ++round) {
      const int64_t offset = static_cast<int64_t>(random() % 6000) * step;
      const uint64_t action = random() % 3;
      if (action < 2) {
        const auto [entry, added] = table.try_emplace(offset, fake_token(static_cast<uint64_t>(round)));
        const bool expected_added = expected.emplace(offset, fake_token(static_cast<uint64_t>(round))).second;
        ASSERT_EQ(expected_added, added) << offset;
        ASSERT_EQ(offset, entry->key);
        if (!added && action == 1) {
          // A token put in front of the ones there.
          entry->value = fake_token(static_cast<uint64_t>(round) + 1000000);
          expected[offset] = entry->value;
        }
        seen.push_back(offset);
      } else {
        offset_token_table_t::entry_t *entry = table.find(offset);
        ASSERT_EQ(expected.count(offset) != 0, entry != nullptr) << offset;
        if (entry != nullptr) {
          table.erase(entry);
          expected.erase(offset);
        }
      }
      ASSERT_EQ(expected.size(), table.size());
      if (round % 10000 == 0 || round == 199999) {
        for (int64_t any = 0; any < 6000; ++any) {
          const offset_token_table_t::entry_t *entry = table.find(any * step);
          const auto it = expected.find(any * step);
          ASSERT_EQ(it != expected.end(), entry != nullptr) << any * step;
          if (entry != nullptr) {
            ASSERT_EQ(it->second, entry->value) << any * step;
          }
        }
      }
    }
    // Emptied entry by entry, the table is empty again.
    for (const auto &[offset, value] : expected) {
      offset_token_table_t::entry_t *entry = table.find(offset);
      ASSERT_NE(nullptr, entry);
      ASSERT_EQ(value, entry->value);
      table.erase(entry);
    }
    EXPECT_TRUE(table.empty());
    for (const int64_t offset : seen) EXPECT_EQ(nullptr, table.find(offset)) << offset;
  }
}

}  // namespace offset_token_table_test
}  // namespace
