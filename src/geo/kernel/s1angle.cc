// Normalising and printing angles.

#include "geo/kernel/s1angle.hpp"

#include <cmath>
#include <cstdio>

namespace geo {

void S2Angle::NormalizeInPlace() {
  radians_ = std::remainder(radians_, 2 * M_PI);
  // The remainder lies in [-pi, pi], so an input of -M_PI comes through unchanged and is folded
  // here.
  if (radians_ <= -M_PI) {
    radians_ = M_PI;
  }
}

S2Angle S2Angle::Normalized() const {
  S2Angle a(*this);
  a.NormalizeInPlace();
  return a;
}

std::ostream &operator<<(std::ostream &out, S2Angle a) {
  // Room for twelve characters and the terminator: "-180.0000000" just fits, and longer text takes
  // the fallback below.
  char buffer[13];
  const int n = snprintf(buffer, sizeof(buffer), "%.7f", a.degrees());
  if (n >= 0 && n < static_cast<int>(sizeof(buffer))) {
    return out << buffer;
  }
  return out << a.degrees();
}

}  // namespace geo
