// Random points on the unit sphere, evenly spread, for the kernel's sampled tests.
#pragma once

#include <random>

#include "geo/kernel/s2.hpp"

namespace geo {

// A point drawn evenly from the sphere: a point of the unit ball (away from its centre), made unit length.
inline S2Point RandomPoint(std::mt19937_64 &random) {
  std::uniform_real_distribution<double> u(-1, 1);
  for (;;) {
    const S2Point p(u(random), u(random), u(random));
    if (p.Norm2() > 1e-4 && p.Norm2() <= 1) {
      return p.Normalized();
    }
  }
}

}  // namespace geo
