/*
 * Checks a bag of pointers whose elements each store their own slot number, by running it beside a
 * std::set with the same members. The bag reaches the stored number through index_of, so adding
 * and removing change the element as well as the bag. check_bag then compares size, slots and
 * membership with the set. Neither a bag nor an element may be destroyed while the membership
 * lasts, so the random test empties its bags before they go out of scope, and the misuse test
 * breaks this rule on purpose.
 */
#include "base/containers/backindex_bag.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace backindex_bag_test {

struct elem_t {
  // There is room for one slot number, so an element can be in one bag at a time.
  backindex_bag_index_t index;
};

backindex_bag_index_t *index_of(elem_t *e) { return &e->index; }

typedef backindex_bag_t<elem_t *, index_of> bag_t;

// Every slot's element must know its slot, and exactly the model's elements must be members.
void check_bag(const bag_t &bag, const std::set<elem_t *> &model,
               const std::vector<std::unique_ptr<elem_t>> &all) {
  ASSERT_EQ(model.size(), bag.size());
  std::set<elem_t *> seen;
  // Together with the size check this also rules out duplicates: a pointer held in two slots would
  // leave the set smaller than the bag.
  for (size_t i = 0; i < bag.size(); ++i) seen.insert(bag.access_random(i));
  EXPECT_EQ(model, seen);
  // The loop covers non-members too, which must be reported as absent.
  for (const std::unique_ptr<elem_t> &e : all) EXPECT_EQ(model.count(e.get()) == 1, bag.has_element(e.get()));
}

TEST(BackindexBagTest, RandomAddsAndRemovesKeepEveryBackIndexRight) {
  // The owner is declared before the bags, so the elements outlive them.
  std::vector<std::unique_ptr<elem_t>> all;
  for (int i = 0; i < 3000; ++i) all.push_back(std::make_unique<elem_t>());
  bag_t bag;
  bag_t other;
  std::set<elem_t *> model;
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(12345);

  // Fill past two 1024-pointer segments, then churn.
  for (int i = 0; i < 2500; ++i) {
    bag.add(all[i].get());
    model.insert(all[i].get());
  }
  check_bag(bag, model, all);
  // Each step flips the membership of one of 3000 elements, so the count tends from 2500 towards
  // 1500 and falls back below the 2048 pointers of two segments.
  for (int step = 0; step < 20000; ++step) {
    elem_t *e = all[rng() % all.size()].get();
    if (model.count(e) != 0) {
      bag.remove(e);
      model.erase(e);
    } else {
      bag.add(e);
      model.insert(e);
    }
    // A full check visits every element, so it runs on ten of the 20000 steps.
    if (step % 2000 == 0)
      check_bag(bag, model, all);
  }
  check_bag(bag, model, all);

  // An element moves between bags; membership is per bag.
  elem_t *e = *model.begin();
  bag.remove(e);
  model.erase(e);
  other.add(e);
  EXPECT_TRUE(other.has_element(e));
  EXPECT_FALSE(bag.has_element(e));
  other.remove(e);

  for (elem_t *m : model) bag.remove(m);
  EXPECT_EQ(0u, bag.size());
}

TEST(BackindexBagTest, MisuseEndsTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  // What is static decides which destructor meets the leftover membership: with a static element
  // the local bag goes first, with a static bag the local element does. The huge index in the
  // third case is 2^64 - 1, the value held by an element that was never added.
  const case_t cases[] = {
      {"Guarantee failed: [vector_.size() == 0] ",
       [] {
         static elem_t e;
         bag_t bag;
         bag.add(&e);
       }},
      {"] bag 0x",
       [] {
         static elem_t e;
         static bag_t bag;
         bag.add(&e);
         bag.add(&e);
       }},
      {"early index has wrong value: index=18446744073709551615, size=0",
       [] {
         elem_t e;
         bag_t bag;
         bag.remove(&e);
       }},
      {"Guarantee failed: [index_ == NOT_IN_A_BAG] ",
       [] {
         static bag_t bag;
         elem_t e;
         bag.add(&e);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace backindex_bag_test
}  // namespace
