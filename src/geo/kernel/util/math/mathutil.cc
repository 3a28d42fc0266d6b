// Harmonic numbers, factorial logarithms, polynomial roots, the extended gcd and shard mapping.

#include "geo/kernel/util/math/mathutil.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "geo/kernel/base/logging.hpp"

namespace geo {

// Taken from the logarithm and reciprocal powers of n, so the cost does not grow with n. For n = 1
// the terms are 0 + 0.57722 + 0.5 - 0.08333 + 0.00833 - 0.00391, giving 0.99829 where the exact
// value is 1.
double HarmonicNumber(int64_t n, double *error) {
  S2_CHECK((n) > (0));
  // Converted before squaring: n^4 would overflow int64_t from n = 55109 on.
  const double x = static_cast<double>(n);
  const double x2 = x * x;
  const double x4 = x2 * x2;
  *error = 1 / (256 * x4);
  return std::log(x) + 0.5772156649 + 1 / (2 * x) - 1 / (12 * x2) + 1 / (120 * x4) - *error;
}

// Needs x > 0: at 0 the product x * lx is 0 times minus infinity, a NaN. LogCombinations stays
// clear of this by passing arguments of 16 and up.
double LogFactorial(double x) {
  static const double log_2pi = std::log(2 * M_PI);
  const double lx = std::log(x);
  return x * lx - x + (log_2pi + lx) / 2 + 1 / (12 * x) - 1 / (360 * x * x * x);
}

double LogCombinations(int n, int k) {
  S2_CHECK((n) >= (k));
  S2_CHECK((n) > (0));
  S2_CHECK((k) >= (0));
  // Choosing k or leaving out k is the same count, so the smaller side is used: n = 10, k = 7
  // becomes k = 3.
  if (k > n / 2) {
    k = n - k;
  }
  // Few factors are summed directly, as Stirling's formula is weakest for small arguments. For n =
  // 5, k = 2 the factors are 4/1 and 5/2, so the sum is ln 10; k = 0 gives 0.
  if (k < 16) {
    double sum = 0;
    for (int i = 1; i <= k; ++i) {
      sum += std::log(static_cast<double>(n - k + i)) - std::log(static_cast<double>(i));
    }
    return sum;
  }
  return LogFactorial(n) - LogFactorial(k) - LogFactorial(n - k);
}

bool CubicRealRoots(double a, double b, double c, double *r1, double *r2, double *r3) {
  const double q = (a * a - 3 * b) / 9;
  const double r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  const double q3 = q * q * q;
  // The strict test means q > 0 and |r| < sqrt(q3), which keeps the acos argument inside (-1, 1).
  // For x^3 - 6x^2 + 11x - 6, q = 1/3 and r = 0, so theta is pi/2 and the roots come out as 1, 3,
  // 2: they are not sorted.
  if (q3 > r * r) {
    const double theta = std::acos(r / std::sqrt(q3));
    const double m = -2 * std::sqrt(q);
    *r1 = m * std::cos(theta / 3) - a / 3;
    *r2 = m * std::cos((theta + 2 * M_PI) / 3) - a / 3;
    *r3 = m * std::cos((theta - 2 * M_PI) / 3) - a / 3;
    return true;
  }
  const double big_a = -std::copysign(1.0, r) * std::cbrt(std::fabs(r) + std::sqrt(r * r - q3));
  // Zero needs both r and q3 to be 0, the triple root -a / 3, and would make q / big_a a division
  // by zero. x^3 - 3x^2 + 3x - 1 gets here and yields 1 three times.
  if (big_a != 0) {
    *r1 = big_a + q / big_a - a / 3;
    return false;
  }
  *r1 = *r2 = *r3 = -a / 3;
  return true;
}

int LinearRoots(double a, double b, double *r1, double *r2) {
  if (a != 0) {
    *r1 = -b / a;
    *r2 = std::numeric_limits<double>::infinity();
    return 2;
  }
  if (b != 0) {
    return 0;
  }
  *r1 = *r2 = 0;
  return 1;
}

// For 6 and 4 the remainders run 6, 4, 2, 0 and the result is 2 with x = 1, y = -1. When b is 0
// the loop is skipped and a comes back with its sign, x = 1 and y = 0.
int64_t ExtendedGcd(int64_t a, int64_t b, int64_t *x, int64_t *y) {
  // Invariants: a0 = a x0 + b y0 and a1 = a x1 + b y1 for the original a and b.
  int64_t a0 = a, x0 = 1, y0 = 0;
  int64_t a1 = b, x1 = 0, y1 = 1;
  while (a1 != 0) {
    const int64_t q = a0 / a1;
    const int64_t a2 = a0 - q * a1, x2 = x0 - q * x1, y2 = y0 - q * y1;
    a0 = a1, x0 = x1, y0 = y1;
    a1 = a2, x1 = x2, y1 = y2;
  }
  *x = x0;
  *y = y0;
  return a0;
}

void ShardsToRead(const std::vector<bool> &write_shards, std::vector<bool> *read_shards) {
  const size_t M = write_shards.size();
  const size_t N = read_shards->size();
  S2_CHECK(N > 0 || M == 0) << ": have shards to write but not to read";
  read_shards->assign(N, false);
  const size_t g = M == 0 ? N : std::gcd(M, N);
  for (size_t i = 0; i < M; ++i) {
    if (write_shards[i]) {
      // A number that is i modulo M can leave, modulo N, just the remainders equal to i modulo g.
      // With M = 4 and N = 6, g is 2, so written shard 3 marks read shards 1, 3 and 5; with equal
      // counts each shard maps to itself.
      for (size_t j = i % g; j < N; j += g) {
        (*read_shards)[j] = true;
      }
    }
  }
}

}  // namespace geo
