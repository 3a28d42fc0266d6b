/*
 * Runs a vector with four elements to a segment through growth, removal, moves and misuse. Values
 * are checked on both sides of segment boundaries, and the use count of a shared pointer shows
 * when removed elements let go of what they held. Misuse ends the process, so those bodies run
 * through a helper that looks for the expected message.
 */
#include "base/containers/segmented_vector.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "support/expect_stop.hpp"

namespace {
namespace segmented_vector_test {

TEST(SegmentedVectorTest, GrowsAndShrinksAcrossSegmentsKeepingValues) {
  segmented_vector_t<int, 4> v;
  EXPECT_TRUE(v.empty());
  // Ten elements fill two segments of four and half of a third.
  for (int i = 0; i < 10; ++i) v.push_back(i * 10);
  EXPECT_EQ(10u, v.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i * 10, v[i]);

  // Used as a stack.
  v[9] = 99;
  EXPECT_EQ(99, v.back());
  // Three pops go from size 10 to 7, back over the boundary at 8. The next push lands at index 7,
  // where 70 was, and must replace it.
  v.pop_back();
  v.pop_back();
  v.pop_back();
  EXPECT_EQ(7u, v.size());
  EXPECT_EQ(60, v.back());
  v.push_back(5);
  EXPECT_EQ(5, v[7]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(i * 10, v[i]);

  // A move leaves its source empty, and an emptied vector can be assigned to again, as v is below.
  segmented_vector_t<int, 4> moved(std::move(v));
  EXPECT_EQ(0u, v.size());
  EXPECT_EQ(8u, moved.size());
  EXPECT_EQ(30, moved[3]);
  v = std::move(moved);
  EXPECT_EQ(8u, v.size());
  EXPECT_TRUE(moved.empty());
  v.clear();
  EXPECT_TRUE(v.empty());
}

TEST(SegmentedVectorTest, RemovedElementsHoldNothing) {
  std::shared_ptr<int> shared = std::make_shared<int>(7);
  segmented_vector_t<std::shared_ptr<int>, 4> v;
  for (int i = 0; i < 9; ++i) v.push_back(shared);
  // Nine elements and the local pointer. Five pops then leave four elements and the local, which
  // makes 5.
  EXPECT_EQ(10, shared.use_count());
  for (int i = 0; i < 5; ++i) v.pop_back();
  EXPECT_EQ(5, shared.use_count());  // popped slots inside a kept segment were reset too
  v.push_back(nullptr);
  EXPECT_EQ(nullptr, v.back());
  v.clear();
  EXPECT_EQ(1, shared.use_count());
}

TEST(SegmentedVectorTest, BadIndexOrEmptyPopEndsTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  // Index 5 would fall in the second segment, which covers 4 to 7, so the check has to be against
  // the size and not against the room allocated.
  const case_t cases[] = {
      {"Guarantee failed: [index < size_] index = 5, size_ = 5",
       [] {
         segmented_vector_t<int, 4> v;
         for (int i = 0; i < 5; ++i) v.push_back(i);
         v[5] = 1;
       }},
      {"Guarantee failed: [size_ > 0] ",
       [] {
         segmented_vector_t<int, 4> v;
         v.pop_back();
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace segmented_vector_test
}  // namespace
