// Latitude-longitude points.

#include "geo/kernel/s2latlng.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/strings/stringprintf.hpp"

namespace geo {

bool S2LatLngPoint::IsValid() const { return std::fabs(lat_) <= M_PI_2 && std::fabs(lng_) <= M_PI; }

S2Point S2LatLngPoint::ToUnitPoint() const {
  const double cos_lat = std::cos(lat_);
  return S2Point(std::cos(lng_) * cos_lat, std::sin(lng_) * cos_lat, std::sin(lat_));
}

S2LatLngPoint S2LatLngPoint::Canonical() const {
  // std::remainder rounds the quotient to nearest, so 270 degrees becomes -90, where a truncating
  // remainder would keep 270.
  return S2LatLngPoint(std::max(-M_PI_2, std::min(M_PI_2, lat_)), std::remainder(lng_, 2 * M_PI));
}

S2Angle S2LatLngPoint::HaversineDistance(const S2LatLngPoint &o) const {
  const double s_lat = std::sin(0.5 * (o.lat_ - lat_));
  const double s_lng = std::sin(0.5 * (o.lng_ - lng_));
  const double x = s_lat * s_lat + s_lng * s_lng * std::cos(lat_) * std::cos(o.lat_);
  // The two-argument arctangent stays accurate for tiny and for nearly antipodal distances, and
  // the max guards the root when rounding lifts x above 1. From (0, 0) to (0, 90) degrees x is
  // 0.5, which gives pi / 2.
  return S2Angle(2 * std::atan2(std::sqrt(x), std::sqrt(std::max(0.0, 1.0 - x))));
}

std::string S2LatLngPoint::DegreesText() const {
  std::string text;
  DegreesTextInto(&text);
  return text;
}

void S2LatLngPoint::DegreesTextInto(std::string *text) const {
  // Reducing first means that a longitude of 190 degrees is written as -170.
  const S2LatLngPoint c = Canonical();
  *text = StringPrintf("%f,%f", c.lat_ * S2Angle::kDegreesPerRadian, c.lng_ * S2Angle::kDegreesPerRadian);
}

std::ostream &operator<<(std::ostream &out, const S2LatLngPoint &ll) {
  return out << "[" << S2Angle(ll.lat()) << ", " << S2Angle(ll.lng()) << "]";
}

}  // namespace geo
