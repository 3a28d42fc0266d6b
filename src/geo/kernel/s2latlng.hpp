#pragma once
// `S2LatLngPoint`: a point given by latitude and longitude in radians, with its conversions to and from unit
// vectors, its canonical form, the great-circle distance and its text forms.

#include <cmath>
#include <ostream>
#include <string>

#include "geo/kernel/s1angle.hpp"
#include "geo/kernel/s2.hpp"

namespace geo {

class S2LatLngPoint {
 public:
  S2LatLngPoint() : lat_(0), lng_(0) {}
  S2LatLngPoint(double lat, double lng) : lat_(lat), lng_(lng) {}
  static S2LatLngPoint FromUnitVector(const S2Point &p) { return S2LatLngPoint(LatitudeOf(p), LongitudeOf(p)); }
  // The latitude and the longitude of a vector of any length, in radians.
  static double LatitudeOf(const S2Point &p) { return std::atan2(p.z(), std::sqrt(p.x() * p.x() + p.y() * p.y())); }
  static double LongitudeOf(const S2Point &p) { return std::atan2(p.y(), p.x()); }
  static S2LatLngPoint FromDegrees(double lat, double lng) {
    return S2LatLngPoint(lat / S2Angle::kDegreesPerRadian, lng / S2Angle::kDegreesPerRadian);
  }

  double lat() const { return lat_; }
  double lng() const { return lng_; }
  // |lat| <= pi / 2 and |lng| <= pi.
  bool IsValid() const;

  S2Point ToUnitPoint() const;
  // Latitude clamped to [-pi/2, pi/2], longitude reduced into [-pi, pi].
  S2LatLngPoint Canonical() const;
  S2Angle HaversineDistance(const S2LatLngPoint &o) const;
  // "lat,lng" in degrees with "%f" each, of the canonical value.
  std::string DegreesText() const;
  void DegreesTextInto(std::string *text) const;
  S2LatLngPoint Scaled(double m) const { return S2LatLngPoint(m * lat_, m * lng_); }

  friend bool operator==(const S2LatLngPoint &a, const S2LatLngPoint &b) {
    return a.lat_ == b.lat_ && a.lng_ == b.lng_;
  }

 private:
  double lat_;
  double lng_;
};

// "[" lat ", " lng "]", each in degrees.
std::ostream &operator<<(std::ostream &out, const S2LatLngPoint &ll);

}  // namespace geo
