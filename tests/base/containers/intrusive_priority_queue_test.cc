// Tests of the intrusive heap: its top, removal from the middle and in-place replacement, against a sorted model.

#include "base/containers/intrusive_priority_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {
namespace intrusive_priority_queue_test {

struct item_t : public intrusive_priority_queue_node_t<item_t> {
  explicit item_t(int k) : key(k) {}
  int key;
  static bool left_is_higher_priority(const item_t *left, const item_t *right) { return left->key < right->key; }
};

TEST(IntrusivePriorityQueueTest, MatchesASortedModelUnderRandomOperations) {
  std::mt19937 rng(7);
  intrusive_priority_queue_t<item_t> queue;
  std::vector<std::unique_ptr<item_t>> queued;
  std::multiset<int> model;
  for (int step = 0; step < 5000; ++step) {
    const unsigned op = rng() % 4;
    if (op <= 1 || queued.empty()) {
      queued.push_back(std::make_unique<item_t>(rng() % 100));
      queue.push(queued.back().get());
      model.insert(queued.back()->key);
    } else if (op == 2) {
      // Remove a random element, usually not the top.
      size_t i = rng() % queued.size();
      queue.remove(queued[i].get());
      model.erase(model.find(queued[i]->key));
      queued.erase(queued.begin() + i);
    } else {
      // An equal replacement takes the slot of a random element.
      size_t i = rng() % queued.size();
      auto replacement = std::make_unique<item_t>(queued[i]->key);
      queue.swap_in_place(queued[i].get(), replacement.get());
      queued[i] = std::move(replacement);
    }
    ASSERT_EQ(model.size(), queue.size());
    if (!model.empty()) {
      ASSERT_EQ(*model.begin(), queue.peek()->key);
    }
  }
  int previous = -1;
  while (item_t *top = queue.pop()) {
    EXPECT_LE(previous, top->key);
    previous = top->key;
  }
  EXPECT_TRUE(queue.empty());
}

}  // namespace intrusive_priority_queue_test
}  // namespace
