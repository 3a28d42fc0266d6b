#pragma once
// Per-level measures of cells: a derivative d and a dimension (1 for lengths, 2 for areas); the value at level L is
// d x 2^(-dimension x L).

#include <algorithm>
#include <cmath>

namespace geo {

class S2LevelMetric {
 public:
  static constexpr int kMaxLevel = 30;

  constexpr S2LevelMetric(int dimension, double derivative) : dimension_(dimension), derivative_(derivative) {}

  double derivative() const { return derivative_; }
  double ValueAtLevel(int level) const { return std::ldexp(derivative_, -dimension_ * level); }
  // The deepest level whose value is still at least x (30 for x <= 0).
  int DeepestLevelAtLeast(double x) const {
    if (x <= 0) {
      return kMaxLevel;
    }
    int exponent;
    std::frexp(derivative_ / x, &exponent);
    return std::clamp((exponent - 1) >> (dimension_ - 1), 0, kMaxLevel);
  }

 private:
  int dimension_;
  double derivative_;
};

// The width of a level-L cell is at least 2 sqrt(2) / 3 x 2^-L; its mean area is 2 pi / 3 x 4^-L.
constexpr S2LevelMetric kMinWidth(1, M_SQRT2 * 2 / 3);
constexpr S2LevelMetric kAvgArea(2, 2 * M_PI / 3);

}  // namespace geo
