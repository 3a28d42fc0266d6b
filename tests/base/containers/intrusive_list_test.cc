// The intrusive list: order and counts through every way of linking, splicing and moving, and the crashes on misuse.

#include "base/containers/intrusive_list.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace intrusive_list_test {

struct item_t : public intrusive_list_node_t<item_t> {
  explicit item_t(int v) : value(v) {}
  int value;
};

std::vector<int> contents(const intrusive_list_t<item_t> &list) {
  std::vector<int> out;
  for (item_t *i = list.head(); i != nullptr; i = list.next(i)) out.push_back(i->value);
  return out;
}

// This walk follows the prev links, so it catches a wrong back link that the forward walk cannot
// see.
std::vector<int> contents_backwards(const intrusive_list_t<item_t> &list) {
  std::vector<int> out;
  for (item_t *i = list.tail(); i != nullptr; i = list.prev(i)) out.push_back(i->value);
  return out;
}

// pop_front unlinks one node per call and returns null once the list is empty. Tests call this
// before leaving scope, because neither a linked node nor a non-empty list may be destroyed.
void clear(intrusive_list_t<item_t> *list) {
  while (list->pop_front() != nullptr) {
  }
}

TEST(IntrusiveListTest, LinksKeepOrderAndCountInBothDirections) {
  item_t a(1), b(2), c(3), d(4), e(5);
  intrusive_list_t<item_t> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(nullptr, list.head());
  EXPECT_EQ(nullptr, list.pop_back());

  // The order grows as 2, then 1 2, then 1 2 5, then 1 2 4 5, and finally 1 2 3 4 5, using both
  // ends and both sides of an anchor.
  list.push_back(&b);
  list.push_front(&a);
  list.push_back(&e);
  list.insert_before(&e, &d);
  list.insert_after(&b, &c);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), contents(list));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1}), contents_backwards(list));
  EXPECT_EQ(5u, list.size());

  list.remove(&c);
  EXPECT_FALSE(c.in_a_list());
  // The pops return the end nodes 1 and 5, and with 3 already removed only 2 and 4 stay.
  EXPECT_EQ(&a, list.pop_front());
  EXPECT_EQ(&e, list.pop_back());
  EXPECT_EQ((std::vector<int>{2, 4}), contents(list));
  EXPECT_EQ(2u, list.size());
  clear(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(0u, list.size());
}

TEST(IntrusiveListTest, SpliceAndMovesKeepOrderAndCounts) {
  item_t a(1), b(2), c(3), d(4);
  intrusive_list_t<item_t> first, second;
  first.push_back(&a);
  second.push_back(&b);
  second.push_back(&c);

  // The nodes go behind those already in first, and the counts follow them: 1 + 2 = 3 here and 0
  // in second.
  first.append_and_clear(&second);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(first));
  EXPECT_EQ(3u, first.size());
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(0u, second.size());
  // With no tail to attach to, an empty destination is a case of its own.
  second.append_and_clear(&first);  // into an empty list
  EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(second));
  first.append_and_clear(&second);

  // The moved-from list must be left empty, since its destructor still runs at the end of the
  // test.
  intrusive_list_t<item_t> moved(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(moved));

  // A moved node takes the place of the old one.
  {
    // The new node takes over the links of b, so the neighbours now lead to it. Changing its value
    // to 20 proves that the walk passes through the replacement and not through b.
    item_t replacement(std::move(b));
    replacement.value = 20;
    EXPECT_FALSE(b.in_a_list());
    EXPECT_EQ((std::vector<int>{1, 20, 3}), contents(moved));
    moved.push_back(&d);
    EXPECT_EQ(4u, moved.size());
    // The replacement dies at the end of this block, so it has to be unlinked first.
    moved.remove(&replacement);
  }
  EXPECT_EQ((std::vector<int>{1, 3, 4}), contents(moved));
  clear(&moved);
}

TEST(IntrusiveListTest, MisuseEndsTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  // The first three cases break a precondition of a call: a node already linked, a node not
  // linked, and an anchor outside any list. The last two depend on what is static: a static list
  // outlives its local node, and a static node outlives its local list. The last message also
  // shows that an empty list is one whose prev_ points to itself.
  const case_t cases[] = {
      {"Guarantee failed: [!node->in_a_list()] ",
       [] {
         static item_t a(1);
         static intrusive_list_t<item_t> list;
         list.push_back(&a);
         list.push_back(&a);
       }},
      {"Guarantee failed: [node->in_a_list()] ",
       [] {
         item_t a(1);
         intrusive_list_t<item_t> list;
         list.remove(&a);
       }},
      {"Guarantee failed: [before->in_a_list()] ",
       [] {
         item_t a(1), b(2);
         intrusive_list_t<item_t> list;
         list.insert_before(&a, &b);
       }},
      {"Guarantee failed: [prev_ == nullptr] non-detached intrusive list node destroyed",
       [] {
         static intrusive_list_t<item_t> list;
         item_t a(1);
         list.push_back(&a);
       }},
      {"Guarantee failed: [this->prev_ == this] non-empty intrusive list destroyed",
       [] {
         static item_t a(1);
         intrusive_list_t<item_t> list;
         list.push_back(&a);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace intrusive_list_test
}  // namespace
