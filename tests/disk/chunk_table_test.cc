// The conflict resolver's table of chunks in use, against an ordered map of queues doing the same: runs of
// neighbouring chunks, chunks far apart, growth, and removals that must keep every other chunk reachable.

#include "disk/chunk_table.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {
namespace chunk_table_test {

struct item_t {
  int id;
};

TEST(ChunkTableTest, BehavesAsAMapOfQueues) {
  std::mt19937_64 rng(20260113);
  chunk_table_t<item_t> table;
  std::map<int64_t, std::deque<item_t *>> model;
  std::vector<std::unique_ptr<item_t>> items;
  // Chunk numbers from a few dense runs (as blocks of a file are) and some far out, negative ones included.
  auto pick_chunk = [&]() -> int64_t {
    switch (rng() % 4) {
      case 0:
        return static_cast<int64_t>(rng() % 300);
      case 1:
        return 1000000 + static_cast<int64_t>(rng() % 300);
      case 2:
        return static_cast<int64_t>(rng() % 100) * 4096;
      default:
        return static_cast<int64_t>(rng() % 64) - 32;
    }
  };
  for (int step = 0; step < 200000; ++step) {
    const int64_t chunk = pick_chunk();
    // Adding wins over removing until the table holds a few hundred chunks, then they balance.
    if (rng() % 100 < (model.size() < 400 ? 70u : 50u)) {
      items.emplace_back(new item_t{step});
      bool created;
      table.find_or_insert(chunk, &created)->push_back(items.back().get());
      ASSERT_EQ(model.count(chunk) == 0, created) << chunk;
      model[chunk].push_back(items.back().get());
    } else if (!model.empty()) {
      auto it = model.lower_bound(chunk);
      if (it == model.end())
        it = model.begin();
      const int64_t victim = it->first;
      ASSERT_EQ(it->second.front(), table.find(victim)->front()) << victim;
      it->second.pop_front();
      item_t *next = it->second.empty() ? nullptr : it->second.front();
      if (next == nullptr)
        model.erase(it);
      ASSERT_EQ(next, table.pop_front(victim)) << victim;
    }
    if (step % 1000 == 0) {
      for (int64_t c = -40; c < 1000400; c += (c >= 400 && c < 999990) ? 4096 : 1) {
        const auto it = model.find(c);
        chunk_queue_t<item_t> *queue = table.find(c);
        ASSERT_EQ(it == model.end(), queue == nullptr) << c;
        if (queue != nullptr) {
          ASSERT_EQ(it->second.front(), queue->front()) << c;
        }
      }
    }
  }
  // The chunks of a range in order, by visiting the range (narrow) or the table (wide).
  for (const auto &[first, end] : std::vector<std::pair<int64_t, int64_t>>{{0, 100}, {-40, 2000000}, {5, 6}}) {
    std::vector<int64_t> expected;
    for (auto it = model.lower_bound(first); it != model.end() && it->first < end; ++it) expected.push_back(it->first);
    EXPECT_EQ(expected, table.chunks_in(first, end)) << first << ".." << end;
  }

  // Emptied after a wide burst (the table gives its room back) and used again.
  for (auto &[chunk, queue] : model) {
    for (size_t i = 0; i < queue.size(); ++i) table.pop_front(chunk);
  }
  for (int round = 0; round < 2; ++round) {
    for (int64_t chunk = 0; chunk < 5000; ++chunk) {
      bool created;
      table.find_or_insert(chunk, &created)->push_back(items.front().get());
      ASSERT_TRUE(created) << chunk;
    }
    EXPECT_EQ((std::vector<int64_t>{4998, 4999}), table.chunks_in(4998, 6000));
    for (int64_t chunk = 0; chunk < 5000; ++chunk) ASSERT_EQ(nullptr, table.pop_front(chunk)) << chunk;
    EXPECT_EQ(nullptr, table.find(7));
  }
}

}  // namespace chunk_table_test
}  // namespace
