// Tests of the uniform random draws.

#include "base/random.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {
namespace random_test {

// Draws uniform numbers below a bound and checks their range, their repeatability and the refusal
// of an empty range. Draws without a generator argument come from a state that seed_thread_random
// resets, while the others take a generator from the caller. The two are tied together by seeding
// both alike and comparing the first draws.
TEST(RandomTest, DrawsStayInRangeAndReachEveryValue) {
  std::set<int> ints;
  std::set<size_t> sizes;
  std::set<uint64_t> uint64s;
  for (int i = 0; i < 2000; ++i) {
    int a = randint(7);
    ASSERT_GE(a, 0);
    ASSERT_LT(a, 7);
    ints.insert(a);
    size_t b = randsize(5);
    ASSERT_LT(b, 5u);
    sizes.insert(b);
    uint64_t c = randuint64(3);
    ASSERT_LT(c, 3u);
    uint64s.insert(c);
  }
  EXPECT_EQ(7u, ints.size());
  EXPECT_EQ(5u, sizes.size());
  EXPECT_EQ(3u, uint64s.size());

  // A bound of 1 leaves only 0 to draw, and the largest bounds must still be excluded from the
  // results.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, randint(1));
    ASSERT_EQ(0u, randsize(1));
    ASSERT_EQ(0u, randuint64(1));
    ASSERT_LT(randuint64(UINT64_MAX), UINT64_MAX);
    ASSERT_LT(randint(INT32_MAX), INT32_MAX);
  }
}

TEST(RandomTest, ExplicitGeneratorsAreUsed) {
  // Two generators with one seed must stay in step through mixed kinds of draw, which they would
  // not if a draw took its bits from elsewhere.
  random_engine_t a(12345), b(12345);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(randint(&a, 1000), randint(&b, 1000));
    ASSERT_EQ(randsize(&a, 1000), randsize(&b, 1000));
    ASSERT_EQ(randuint64(&a, 1ULL << 40), randuint64(&b, 1ULL << 40));
  }
}

TEST(RandomTest, ReseedingTheThreadRepeatsItsDraws) {
  struct case_t {
    uint64_t seed;
  } cases[] = {{0}, {1}, {0xfedcba9876543210ull}};
  for (const case_t &c : cases) {
    seed_thread_random(c.seed);
    std::vector<uint64_t> first;
    // Both widths of draw go into each element, so a reseed that failed to reset either one would
    // show.
    for (int i = 0; i < 20; ++i) first.push_back(randuint64(1ULL << 40) ^ static_cast<uint64_t>(randint(1000)));
    seed_thread_random(c.seed);
    std::vector<uint64_t> again;
    for (int i = 0; i < 20; ++i) again.push_back(randuint64(1ULL << 40) ^ static_cast<uint64_t>(randint(1000)));
    EXPECT_EQ(first, again) << c.seed;
    // They are the draws of a generator seeded the same way.
    random_engine_t gen(c.seed);
    EXPECT_EQ(first[0], randuint64(&gen, 1ULL << 40) ^ static_cast<uint64_t>(randint(&gen, 1000))) << c.seed;
  }
  // Other seeds give other draws.
  seed_thread_random(1);
  const uint64_t one = randuint64(1ULL << 40);
  seed_thread_random(2);
  EXPECT_NE(one, randuint64(1ULL << 40));
}

// Zero is refused for each type and a negative bound for the signed one, with one shared message.
// Each draw runs in a child because the failed check ends the process.
TEST(RandomTest, EmptyRangeIsABrokenInvariant) {
  const std::function<void()> draws[] = {
      [] { randint(0); },
      [] { randint(-3); },
      [] { randsize(0); },
      [] { randuint64(0); },
      [] {
        random_engine_t gen(1);
        randint(&gen, 0);
      },
  };
  for (const auto &draw : draws) {
    test_support::child_result_t result = test_support::run_in_child(draw);
    EXPECT_TRUE(result.crashed());
    EXPECT_NE(std::string::npos, (result.out + result.err)
                                     .find("Guarantee failed: [n > 0] non-positive argument for randint's [0, n) "
                                           "interval"))
        << result.out << result.err;
  }
}

}  // namespace random_test
}  // namespace
