#pragma once
// `S2Angle`: an angle in radians, printed in degrees.

#include <ostream>

#include "geo/kernel/s2.hpp"

namespace geo {

class S2Angle {
 public:
  static constexpr double kDegreesPerRadian = 57.29577951308232;

  S2Angle() : radians_(0) {}
  explicit S2Angle(double radians) : radians_(radians) {}
  // The angle between two points (vectors of any length).
  static S2Angle AngleOfPoints(const S2Point &a, const S2Point &b) { return S2Angle(AngleBetween(a, b)); }

  double radians() const { return radians_; }
  double degrees() const { return radians_ * kDegreesPerRadian; }

  // Into (-pi, pi].
  S2Angle Normalized() const;
  void NormalizeInPlace();

  friend bool operator==(S2Angle a, S2Angle b) { return a.radians_ == b.radians_; }
  friend bool operator<(S2Angle a, S2Angle b) { return a.radians_ < b.radians_; }

 private:
  double radians_;
};

// Degrees with seven decimals.
std::ostream &operator<<(std::ostream &out, S2Angle a);

}  // namespace geo
