// The heap of old extents: the most garbage on top, removal and updates through the position records, and elements
// of equal priority that never change places.

#include "serializer/log/gc_priority_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {
namespace gc_priority_queue_test {

struct item_t {
  int id;
  uint32_t garbage_bytes;
};

struct item_less_t {
  bool operator()(const item_t *x, const item_t *y) const { return x->garbage_bytes < y->garbage_bytes; }
};

typedef gc_priority_queue_t<item_t, item_less_t> queue_t;

// Checks the heap property and that every record knows its own place.
void check_heap(const queue_t &pq, const std::vector<queue_t::entry_t *> &records) {
  for (size_t i = 1; i < pq.size(); ++i) {
    EXPECT_GE(pq.at((i - 1) / 2)->garbage_bytes, pq.at(i)->garbage_bytes) << "index " << i;
  }
  for (queue_t::entry_t *record : records) {
    if (record == nullptr)
      continue;
    ASSERT_LT(record->index, pq.size());
    EXPECT_EQ(record->data, pq.at(record->index));
    EXPECT_EQ(&pq, record->pq);
  }
}

TEST(GcPriorityQueueTest, PopsMostGarbageFirstThroughRemovalsAndUpdates) {
  std::mt19937 rng(7);
  std::vector<item_t> items(200);
  for (size_t i = 0; i < items.size(); ++i) items[i] = item_t{static_cast<int>(i), static_cast<uint32_t>(rng() % 50)};

  queue_t pq;
  std::vector<queue_t::entry_t *> records(items.size(), nullptr);
  for (size_t i = 0; i < items.size(); ++i) records[i] = pq.push(&items[i]);
  check_heap(pq, records);

  // Remove every fifth item, change the priority of every third one.
  for (size_t i = 0; i < items.size(); i += 5) {
    pq.remove(records[i]);
    records[i] = nullptr;
  }
  check_heap(pq, records);
  for (size_t i = 1; i < items.size(); i += 3) {
    if (records[i] == nullptr)
      continue;
    items[i].garbage_bytes = static_cast<uint32_t>(rng() % 50);
    pq.update(records[i]);
    check_heap(pq, records);
  }

  std::vector<uint32_t> expected;
  for (size_t i = 0; i < items.size(); ++i) {
    if (records[i] != nullptr)
      expected.push_back(items[i].garbage_bytes);
  }
  std::sort(expected.rbegin(), expected.rend());
  std::vector<uint32_t> popped;
  while (!pq.empty()) {
    const item_t *top = pq.peek();
    item_t *item = pq.pop();
    EXPECT_EQ(top, item);
    records[static_cast<size_t>(item->id)] = nullptr;
    popped.push_back(item->garbage_bytes);
    check_heap(pq, records);
  }
  EXPECT_EQ(expected, popped);
}

TEST(GcPriorityQueueTest, EqualPrioritiesNeverSwap) {
  std::vector<item_t> items;
  for (int i = 0; i < 7; ++i) items.push_back(item_t{i, 10});
  queue_t pq;
  std::vector<queue_t::entry_t *> records;
  for (item_t &item : items) records.push_back(pq.push(&item));
  // Pushing equals leaves them in arrival order.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(i, records[i]->index);

  // An update without a change of priority moves nothing.
  pq.update(records[3]);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(i, records[i]->index);

  // Popping puts the last element on top and leaves it there among equals: 0, then 6, then 5, ...
  std::vector<int> order;
  while (!pq.empty()) order.push_back(pq.pop()->id);
  EXPECT_EQ((std::vector<int>{0, 6, 5, 4, 3, 2, 1}), order);
}

TEST(GcPriorityQueueTest, TieBetweenChildrenGoesLeft) {
  // Top 1, children 5 and 5: moving the top down swaps with the left child.
  item_t top{0, 9}, left{1, 5}, right{2, 5};
  queue_t pq;
  queue_t::entry_t *r_top = pq.push(&top);
  queue_t::entry_t *r_left = pq.push(&left);
  queue_t::entry_t *r_right = pq.push(&right);
  top.garbage_bytes = 1;
  pq.update(r_top);
  EXPECT_EQ(&left, pq.at(0));
  EXPECT_EQ(1u, r_top->index);
  EXPECT_EQ(0u, r_left->index);
  EXPECT_EQ(2u, r_right->index);
  while (!pq.empty()) pq.pop();
}

}  // namespace gc_priority_queue_test
}  // namespace
