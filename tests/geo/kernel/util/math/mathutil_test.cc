// The kernel's numeric routines against sums, products and known roots.

#include "geo/kernel/util/math/mathutil.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace geo {
namespace {
namespace mathutil_test {

// Checks numeric routines against values that can be found another way: a direct sum, lgamma,
// binomial counts, factored polynomials and the identity g = a*x + b*y. Results come back through
// pointers, so each case calls the routine and then inspects the variables it filled. Tolerances
// are used where rounding or series error is expected, and exact comparison where the result must
// be precise. Bad arguments are covered by death tests that match the check's message.
TEST(MathutilTest, HarmonicNumbersAndFactorials) {
  for (const int64_t n : {1, 2, 10, 1000, 100000}) {
    double exact = 0;
    // Adding the smallest terms first keeps rounding error low in the reference sum.
    for (int64_t i = n; i >= 1; --i) {
      exact += 1.0 / static_cast<double>(i);
    }
    double error;
    const double h = HarmonicNumber(n, &error);
    EXPECT_EQ(1 / (256 * std::pow(static_cast<double>(n), 4)), error) << n;
    // At n = 1000 the reported bound is about 4e-15, below the rounding of the sums, so 1e-10 is
    // added.
    EXPECT_LE(std::fabs(h - exact), error + 1e-10) << n;
  }
  for (const double x : {5.0, 20.0, 170.0}) {
    EXPECT_NEAR(std::lgamma(x + 1), LogFactorial(x), 1e-3 / x) << x;
  }
  const struct {
    int n;
    int k;
    double value;
  } cases[] = {{5, 2, std::log(10.0)}, {5, 0, 0}, {5, 5, 0}, {10, 7, std::log(120.0)}, {1, 1, 0},
               {40, 20, std::log(137846528820.0)}};
  for (const auto &c : cases) {
    EXPECT_NEAR(c.value, LogCombinations(c.n, c.k), 1e-9) << c.n << " " << c.k;
  }
}

TEST(MathutilDeathTest, Preconditions) {
  double error;
  EXPECT_DEATH(HarmonicNumber(0, &error), "Check failed: \\(n\\) > \\(0\\)");
  EXPECT_DEATH(LogCombinations(2, 3), "Check failed: \\(n\\) >= \\(k\\)");
  // Here n >= k holds, so the check on n alone has to stop it.
  EXPECT_DEATH(LogCombinations(0, 0), "Check failed: \\(n\\) > \\(0\\)");
  EXPECT_DEATH(LogCombinations(3, -1), "Check failed: \\(k\\) >= \\(0\\)");
  std::vector<bool> none;
  EXPECT_DEATH(ShardsToRead({true}, &none), "Check failed: N > 0 \\|\\| M == 0 : have shards to write but not to read");
}

TEST(MathutilTest, Roots) {
  double r1 = 0, r2 = 0, r3 = 0;
  // (x - 1)(x - 2)(x - 3)
  ASSERT_TRUE(CubicRealRoots(-6, 11, -6, &r1, &r2, &r3));
  std::vector<double> roots{r1, r2, r3};
  // The order in which the three roots are returned is not part of the test.
  std::sort(roots.begin(), roots.end());
  EXPECT_NEAR(1, roots[0], 1e-12);
  EXPECT_NEAR(2, roots[1], 1e-12);
  EXPECT_NEAR(3, roots[2], 1e-12);
  // x^3 + x + 10 = (x + 2)(x^2 - 2x + 5): one real root.
  EXPECT_FALSE(CubicRealRoots(0, 1, 10, &r1, &r2, &r3));
  EXPECT_NEAR(-2, r1, 1e-12);
  // (x + 1)^3: the triple root.
  ASSERT_TRUE(CubicRealRoots(3, 3, 1, &r1, &r2, &r3));
  EXPECT_EQ(-1, r1);
  EXPECT_EQ(-1, r3);

  EXPECT_EQ(2, LinearRoots(2, -3, &r1, &r2));
  EXPECT_EQ(1.5, r1);
  EXPECT_TRUE(std::isinf(r2));
  EXPECT_EQ(0, LinearRoots(0, 1, &r1, &r2));
  EXPECT_EQ(1, LinearRoots(0, 0, &r1, &r2));
  EXPECT_EQ(0, r1);
  EXPECT_EQ(0, r2);
}

TEST(MathutilTest, GcdAndShards) {
  const struct {
    int64_t a;
    int64_t b;
    int64_t gcd;
  } cases[] = {{240, 46, 2}, {46, 240, 2}, {17, 5, 1}, {12, 0, 12}, {0, 9, 9}, {-12, 18, 6}};
  for (const auto &c : cases) {
    int64_t x, y;
    const int64_t g = ExtendedGcd(c.a, c.b, &x, &y);
    // The sign of the result is left open; the identity below must hold with whichever sign came
    // back.
    EXPECT_EQ(c.gcd, std::abs(g)) << c.a << " " << c.b;
    EXPECT_EQ(g, c.a * x + c.b * y) << c.a << " " << c.b;
  }
  int64_t x, y;
  ExtendedGcd(240, 46, &x, &y);
  // 240 * -9 + 46 * 47 = -2160 + 2162 = 2. Other pairs, such as 14 and -73, also give 2, so this
  // pins the pair chosen.
  EXPECT_EQ(-9, x);
  EXPECT_EQ(47, y);

  std::vector<bool> read(6, true);
  ShardsToRead({false, true, false, false}, &read);
  // gcd(4, 6) = 2 and the written shard is 1, so the odd readers 1, 3 and 5 stay marked.
  EXPECT_EQ((std::vector<bool>{false, true, false, true, false, true}), read);
  std::vector<bool> from_none(3, true);
  ShardsToRead({}, &from_none);
  EXPECT_EQ((std::vector<bool>{false, false, false}), from_none);
}

}  // namespace mathutil_test
}  // namespace
}  // namespace geo
