// Caps: containment, growth, and their tests against cells and bounds.

#include "geo/kernel/s2cap.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s1angle.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {
namespace {

// The height of a cap of the angle.
double HeightOfAngle(double angle) {
  // From pi on the cap is full. Without this case sin(angle / 2) would fall again beyond pi and a
  // wider angle would give a smaller height.
  if (angle >= M_PI) {
    return 2;
  }
  // 2 sin^2(angle / 2) equals 1 - cos(angle) without the cancellation at small angles: for 1e-9
  // the cosine rounds to 1 and the difference to 0, while this gives 5e-19.
  const double s = std::sin(0.5 * angle);
  return s * 2 * s;
}

}  // namespace

S2Cap S2Cap::CapWithAngle(const S2Point &axis, double angle) { return S2Cap(axis, HeightOfAngle(angle)); }

double S2Cap::AngleOf() const {
  if (IsEmptyCap()) {
    return -1;
  }
  // Inverts HeightOfAngle: height 1 gives 2 * asin(sqrt(0.5)), which is pi / 2.
  return 2 * std::asin(std::sqrt(0.5 * height_));
}

// The heights of a cap and its complement add up to 2, so 0.5 becomes 1.5 about the opposite axis.
// The clamp turns the empty cap's -1 into 0, which yields a full cap, and a full cap becomes
// empty.
S2Cap S2Cap::Opposite() const { return S2Cap(-axis_, IsFullCap() ? -1 : 2 - std::max(height_, 0.0)); }

bool S2Cap::ContainsCap(const S2Cap &o) const {
  if (IsFullCap() || o.IsEmptyCap()) {
    return true;
  }
  // The farthest point of o lies at the distance between the axes plus o's own angle, so that sum
  // has to fit within this cap's angle.
  return AngleOf() >= AngleBetween(axis_, o.axis_) + o.AngleOf();
}

bool S2Cap::IntersectsCap(const S2Cap &o) const {
  if (IsEmptyCap() || o.IsEmptyCap()) {
    return false;
  }
  return AngleOf() + o.AngleOf() >= AngleBetween(axis_, o.axis_);
}

bool S2Cap::InteriorIntersectsCap(const S2Cap &o) const {
  // Height 0 is a single point, which has no interior.
  if (height_ <= 0 || o.IsEmptyCap()) {
    return false;
  }
  // Strict, unlike IntersectsCap: caps that merely touch do not count.
  return AngleOf() + o.AngleOf() > AngleBetween(axis_, o.axis_);
}

void S2Cap::ExtendToPoint(const S2Point &p) {
  if (IsEmptyCap()) {
    axis_ = p;
    height_ = 0;
    return;
  }
  // Half of (1 + 2^-52): the point stays inside despite rounding.
  height_ = std::max(height_, 0.5000000000000001 * (axis_ - p).Norm2());
}

void S2Cap::ExtendToCap(const S2Cap &o) {
  if (IsEmptyCap()) {
    *this = o;
    return;
  }
  // The axis stays where it is and the height grows to reach o's far side, so the result encloses
  // both caps but need not be the smallest cap that does.
  const double h = HeightOfAngle(AngleBetween(axis_, o.axis_) + o.AngleOf());
  height_ = std::max(height_, 1.0000000000000002 * h);
}

S2Cap S2Cap::Widened(double distance) const {
  if (IsEmptyCap()) {
    return *this;
  }
  // The widening is added to the angle because height does not grow linearly with it; CapWithAngle
  // turns a sum of pi or more into the full cap.
  return CapWithAngle(axis_, AngleOf() + distance);
}

bool S2Cap::NearlyEquals(const S2Cap &o, double max_error) const {
  return (PointsNearlyEqual(axis_, o.axis_, max_error) && std::fabs(height_ - o.height_) <= max_error) ||
         (IsEmptyCap() && o.height_ <= max_error) || (o.IsEmptyCap() && height_ <= max_error) ||
         (IsFullCap() && o.height_ >= 2 - max_error) || (o.IsFullCap() && height_ >= 2 - max_error);
}

bool S2Cap::SameCap(const S2Cap &o) const {
  return (axis_ == o.axis_ && height_ == o.height_) || (IsEmptyCap() && o.IsEmptyCap()) ||
         (IsFullCap() && o.IsFullCap());
}

bool S2Cap::MeetsCellGivenVertices(const S2Cell &cell, const S2Point vertices[4]) const {
  // A hemisphere or more that holds no vertex would have to hold the whole cell boundary's complement: never.
  if (height_ >= 1 || IsEmptyCap()) {
    return false;
  }
  if (cell.ContainsUnitPoint(axis_)) {
    return true;
  }
  // sin^2 = 1 - cos^2 with cos = 1 - height; height 0.5 (60 degrees) gives 0.75.
  const double sin2_angle = height_ * (2 - height_);
  for (int k = 0; k < 4; ++k) {
    const S2Point edge = cell.InwardEdgeNormal(k);
    const double dot = axis_.DotProd(edge);
    if (dot > 0) {
      continue;  // the axis is on the inside of this edge
    }
    // dot is the sine of the axis's distance from the edge's great circle times the normal's
    // length. Comparing squares spares a square root and a normalisation.
    if (dot * dot > sin2_angle * edge.Norm2()) {
      return false;  // the cap lies wholly outside the edge
    }
    // Does the closest point of the edge's great circle lie between the edge's ends?
    const S2Point dir = edge.CrossProd(axis_);
    // dir is normal to the plane through the axis and the edge normal, which cuts the edge's great
    // circle at its point closest to the axis. Opposite signs at the two ends put that point
    // between them.
    if (dir.DotProd(vertices[k]) < 0 && dir.DotProd(vertices[(k + 1) & 3]) > 0) {
      return true;
    }
  }
  return false;
}

bool S2Cap::HoldsWholeCell(const S2Cell &cell) const {
  S2Point vertices[4];
  for (int k = 0; k < 4; ++k) {
    vertices[k] = cell.Vertex(k);
    if (!ContainsUnitPoint(vertices[k])) {
      return false;
    }
  }
  // Holding all four vertices is not enough for a cap above a hemisphere, whose complement may
  // still poke in through an edge. For smaller caps Opposite() has height 1 or more, the call
  // returns false at once and the vertices decide.
  return !Opposite().MeetsCellGivenVertices(cell, vertices);
}

bool S2Cap::CouldIntersectCell(const S2Cell &cell) const {
  S2Point vertices[4];
  for (int k = 0; k < 4; ++k) {
    vertices[k] = cell.Vertex(k);
    if (ContainsUnitPoint(vertices[k])) {
      return true;
    }
  }
  // Reached only when the cap holds none of the vertices, as MeetsCellGivenVertices requires.
  return MeetsCellGivenVertices(cell, vertices);
}

S2LatLngRect S2Cap::CoveringRect() const {
  if (IsEmptyCap()) {
    return S2LatLngRect::EmptyLatLngRect();
  }
  const S2LatLngPoint axis = S2LatLngPoint::FromUnitVector(axis_);
  const double angle = AngleOf();
  double lat_lo = axis.lat() - angle;
  double lat_hi = axis.lat() + angle;
  bool full_lng = false;
  // A cap that reaches a pole meets every longitude, so the latitude is cut off there and the full
  // arc kept.
  if (lat_lo <= -M_PI_2) {
    lat_lo = -M_PI_2;
    full_lng = true;
  }
  if (lat_hi >= M_PI_2) {
    lat_hi = M_PI_2;
    full_lng = true;
  }
  S2ArcInterval lng = S2ArcInterval::FullArc();
  if (!full_lng) {
    const double sin_a = std::sqrt(height_ * (2 - height_));
    const double sin_c = std::cos(axis.lat());
    // The widest longitude follows from the right spherical triangle with the pole: sin(A) =
    // sin(cap angle) / cos(latitude). A 10 degree cap at latitude 60 spans about 20.3 degrees each
    // way. If rounding near a pole makes the ratio exceed 1, asin is skipped and the full arc
    // stays.
    if (sin_a <= sin_c) {
      const double angle_a = std::asin(sin_a / sin_c);
      // remainder brings each end back into [-pi, pi]. The interval may then wrap: longitude 175
      // degrees with 10 either way runs from 165 to -175.
      lng = S2ArcInterval::FromEnds(std::remainder(axis.lng() - angle_a, 2 * M_PI),
                                    std::remainder(axis.lng() + angle_a, 2 * M_PI));
    }
  }
  return S2LatLngRect(S2RealInterval(lat_lo, lat_hi), lng);
}

void S2Cap::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

std::ostream &operator<<(std::ostream &out, const S2Cap &cap) {
  return out << "[Axis=" << cap.AxisOf() << ", Angle=" << S2Angle(cap.AngleOf()) << "]";
}

}  // namespace geo
