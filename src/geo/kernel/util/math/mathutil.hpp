#pragma once
// Numeric routines of the geometry kernel: harmonic numbers, logarithms of factorials and binomial coefficients,
// real roots of linear and cubic polynomials, the extended greatest common divisor, and which read shards cover the
// written ones when two shard counts differ.

#include <stdint.h>

#include <vector>

namespace geo {

// ln n + the Euler constant + the first correction terms, for n > 0; the last term's size goes to error.
double HarmonicNumber(int64_t n, double *error);
// Stirling's approximation of ln x!.
double LogFactorial(double x);
// ln of n choose k, for 0 <= k <= n and n > 0.
double LogCombinations(int n, int k);
// The real roots of x^3 + a x^2 + b x + c: true with all three, false with the single real root in r1.
bool CubicRealRoots(double a, double b, double c, double *r1, double *r2, double *r3);
// The roots of a x + b = 0: 2 with r1 = -b / a (r2 infinite), 0 with none, 1 when every x is one (both 0).
int LinearRoots(double a, double b, double *r1, double *r2);
// gcd(a, b) by Euclid's algorithm, with a x + b y equal to it.
int64_t ExtendedGcd(int64_t a, int64_t b, int64_t *x, int64_t *y);
// Read shard j is set when a written shard i with i = j (mod gcd of the two counts) is set.
void ShardsToRead(const std::vector<bool> &write_shards, std::vector<bool> *read_shards);

}  // namespace geo
