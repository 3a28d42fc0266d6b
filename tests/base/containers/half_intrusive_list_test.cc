/*
 * Exercises a list whose links live inside its elements, where nodes enter at the head and can
 * leave from any position. After each change the list is walked from head() through next() and the
 * values are compared with the expected order. The list does not own its nodes, so the tests keep
 * them in local or static variables. Nodes must be unlinked before they or the list are destroyed,
 * and the misuse cases show what happens otherwise.
 */
#include "base/containers/half_intrusive_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace half_intrusive_list_test {

struct item_t : public half_intrusive_list_node_t<item_t> {
  explicit item_t(int v) : value(v) {}
  int value;
};

std::vector<int> contents(const half_intrusive_list_t<item_t> &list) {
  std::vector<int> out;
  for (item_t *i = list.head(); i != nullptr; i = list.next(i)) out.push_back(i->value);
  return out;
}

TEST(HalfIntrusiveListTest, PushesAtTheHeadAndRemovesFromAnywhere) {
  item_t a(1), b(2), c(3), d(4);
  half_intrusive_list_t<item_t> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(nullptr, list.head());
  // Pushing 1 to 4 at the head leaves them in reverse order.
  for (item_t *i : {&a, &b, &c, &d}) list.push_front(i);
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), contents(list));

  // The three removals cover a node with neighbours on both sides, the one head() returns, and one
  // without a successor.
  list.remove(&c);  // middle
  EXPECT_FALSE(c.in_a_list());
  EXPECT_EQ((std::vector<int>{4, 2, 1}), contents(list));
  list.remove(&d);  // head
  EXPECT_EQ((std::vector<int>{2, 1}), contents(list));
  list.remove(&a);  // tail
  EXPECT_EQ((std::vector<int>{2}), contents(list));

  // Removed nodes can be pushed again, and the links of the others stay right.
  list.push_front(&a);
  list.push_front(&c);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), contents(list));
  // With the order now 3, 1, 2, this takes the tail and then the head, so the re-pushed node 1
  // ends up alone.
  list.remove(&b);
  list.remove(&c);
  EXPECT_EQ((std::vector<int>{1}), contents(list));
  list.remove(&a);
  EXPECT_TRUE(list.empty());
}

TEST(HalfIntrusiveListTest, MisuseEndsTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  // The second case has a static list, so the local item is destroyed while linked. The third has
  // a static item, so the list goes first, and the same message is expected from its destruction.
  const case_t cases[] = {
      {"Guarantee failed: [!elem->in_a_list()] ",
       [] {
         static item_t a(1);
         static half_intrusive_list_t<item_t> list;
         list.push_front(&a);
         list.push_front(&a);
       }},
      {"non-detached intrusive list half-node destroyed",
       [] {
         static half_intrusive_list_t<item_t> list;
         item_t a(1);
         list.push_front(&a);
       }},
      {"non-detached intrusive list half-node destroyed",
       [] {
         static item_t a(1);
         half_intrusive_list_t<item_t> list;
         list.push_front(&a);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace half_intrusive_list_test
}  // namespace
