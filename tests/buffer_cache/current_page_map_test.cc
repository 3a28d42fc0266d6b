// The index of current pages by block id, against a standard map: random inserts, removals and look-ups of ids
// of every kind (dense normal ids, aux ids, the null id, ids far apart), growth through many sizes, and emptying.

#include "buffer_cache/current_page_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {
namespace current_page_map_test {

using alt::current_page_map_t;
using alt::current_page_t;

// Distinct page pointers; the map never follows them.
current_page_t *fake_page(size_t n) {
  static char pages[4096];
  return reinterpret_cast<current_page_t *>(&pages[n % sizeof(pages)]);
}

void check_same(const current_page_map_t &map, const std::map<block_id_t, current_page_t *> &model,
                const std::vector<block_id_t> &universe) {
  ASSERT_EQ(model.size(), map.size());
  for (block_id_t id : universe) {
    auto it = model.find(id);
    ASSERT_EQ(it == model.end() ? nullptr : it->second, map.find(id)) << id;
  }
  std::vector<block_id_t> ids = map.block_ids();
  std::sort(ids.begin(), ids.end());
  std::vector<block_id_t> expected;
  for (const auto &entry : model) expected.push_back(entry.first);
  EXPECT_EQ(expected, ids);
}

TEST(CurrentPageMapTest, RandomInsertsAndRemovalsAgreeWithAStandardMap) {
  // Dense ids first (as a store hands them out), then aux ids, the null id and ids far apart.
  std::vector<block_id_t> universe;
  for (block_id_t id = 0; id < 3000; ++id) universe.push_back(id);
  for (block_id_t id = 0; id < 300; ++id) universe.push_back(FIRST_AUX_BLOCK_ID + id);
  universe.push_back(NULL_BLOCK_ID);
  for (block_id_t id = 1; id < 64; ++id) universe.push_back(id << 40);

  current_page_map_t map;
  std::map<block_id_t, current_page_t *> model;
  std::mt19937_64 rng(20240611);
  size_t next_page = 0;

  // Grow through many doublings, then churn at a steady size, then drain.
  for (int phase = 0; phase < 3; ++phase) {
    for (int step = 0; step < 20000; ++step) {
      const block_id_t id = universe[rng() % universe.size()];
      const bool want_insert = phase == 0 ? rng() % 4 != 0 : phase == 1 ? rng() % 2 == 0 : rng() % 4 == 0;
      if (want_insert) {
        current_page_t *page = fake_page(next_page++);
        const auto inserted = map.insert(id, page);
        const auto expected = model.insert(std::make_pair(id, page));
        ASSERT_EQ(expected.second, inserted.second) << id;
        ASSERT_EQ(expected.first->second, inserted.first) << id;
      } else {
        ASSERT_EQ(model.erase(id) == 1, map.erase(id)) << id;
      }
      if (step % 2500 == 0)
        check_same(map, model, universe);
    }
    check_same(map, model, universe);
  }

  std::vector<current_page_t *> pages = map.take_all();
  std::vector<current_page_t *> expected;
  for (const auto &entry : model) expected.push_back(entry.second);
  std::sort(pages.begin(), pages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, pages);
  model.clear();
  check_same(map, model, universe);

  // An emptied map takes entries again.
  EXPECT_TRUE(map.insert(7, fake_page(1)).second);
  EXPECT_EQ(fake_page(1), map.find(7));
  EXPECT_FALSE(map.erase(8));
  EXPECT_TRUE(map.erase(7));
  EXPECT_EQ(0u, map.size());
}

}  // namespace current_page_map_test
}  // namespace
