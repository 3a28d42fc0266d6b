// Cells: bounds, vertices, children, areas and their bounding cap and rectangle.

#include "geo/kernel/s2cell.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {

S2Cell::S2Cell(S2CellId id) : id_(id) {
  int i, j, orientation;
  face_ = static_cast<int8_t>(id.FaceLeafAndOrientation(&i, &j, &orientation));
  orientation_ = static_cast<uint8_t>(orientation);
  level_ = static_cast<int8_t>(id.LevelOf());
  // The cell's side in leaves: 1 for a leaf, 4 two levels above it.
  const int size = 1 << (S2CellId::kMaxLevel - level_);
  constexpr double kScale = 1.0 / kLeafsPerFaceAxis;
  for (int axis = 0; axis < 2; ++axis) {
    // The id yields some leaf inside the cell, so its index is rounded down to the cell's low
    // corner: index 13 with size 4 gives 12, and the cell spans 12 to 16.
    const int lo = (axis == 0 ? i : j) & -size;
    // Cells of one face that share a side compute its bound from the same integer, so the two
    // bounds are identical and leave no gap.
    uv_[axis][0] = SToU(kScale * lo);
    uv_[axis][1] = SToU(kScale * (lo + size));
  }
}

S2Point S2Cell::VertexUnnormalised(int k) const {
  // For k = 0, 1, 2, 3 the u side is 0, 1, 1, 0 and the v side 0, 0, 1, 1, which walks round the
  // rectangle.
  return FaceUVToPoint(face_, uv_[0][(k >> 1) ^ (k & 1)], uv_[1][k >> 1]);
}

S2Point S2Cell::InwardEdgeNormal(int k) const {
  // Edge k starts at vertex k, so the order is v_lo, u_hi, v_hi, u_lo. The two edges of an axis
  // face each other, hence the negation of one in each pair.
  switch (k) {
    case 0:
      return VEdgeNormal(face_, uv_[1][0]);
    case 1:
      return UEdgeNormal(face_, uv_[0][1]);
    case 2:
      return -VEdgeNormal(face_, uv_[1][1]);
    default:
      return -UEdgeNormal(face_, uv_[0][0]);
  }
}

bool S2Cell::ContainsUnitPoint(const S2Point &p) const {
  double u, v;
  // u and v are read only after the projection onto this face has succeeded.
  if (!PointToFaceUV(face_, p, &u, &v)) {
    return false;
  }
  return u >= uv_[0][0] && u <= uv_[0][1] && v >= uv_[1][0] && v <= uv_[1][1];
}

bool S2Cell::SplitIntoChildren(S2Cell children[4]) const {
  // For a leaf the caller's array is left untouched.
  if (id_.IsLeafCell()) {
    return false;
  }
  // The split follows the cell's centre in (s, t), not the middle of its (u, v) rectangle.
  double middle[2];
  id_.UvOfCenter(&middle[0], &middle[1]);
  S2CellId id = id_.FirstChild();
  for (int k = 0; k < 4; ++k, id = id.NextAtLevel()) {
    S2Cell &child = children[k];
    child.face_ = face_;
    child.level_ = static_cast<int8_t>(level_ + 1);
    child.orientation_ = static_cast<uint8_t>(orientation_ ^ hilbert::kPosToOrientation[k]);
    child.id_ = id;
    // The code's high bit is the half along i (u) and its low bit the half along j (v); code 2
    // means upper u and lower v.
    const int code = hilbert::kPosToIJ[orientation_][k];
    const int side[2] = {code >> 1, code & 1};
    for (int axis = 0; axis < 2; ++axis) {
      // The child keeps the parent's bound on its outer side and takes the middle on the other.
      // Siblings share that same middle value, so together they tile the parent exactly.
      child.uv_[axis][side[axis]] = uv_[axis][side[axis]];
      child.uv_[axis][1 - side[axis]] = middle[axis];
    }
  }
  return true;
}

double S2Cell::QuickArea() const {
  if (level_ < 2) {
    return MeanAreaAtLevel(level_);
  }
  // The flat quadrilateral's area, scaled by a spherical cap's area over its flat disc.
  const double flat = 0.5 * (Vertex(2) - Vertex(0)).CrossProd(Vertex(3) - Vertex(1)).Norm();
  // With flat = pi r^2, a cap over that disc has area 2 pi (1 - sqrt(1 - r^2)), and the ratio of
  // the two is 2 / (1 + sqrt(1 - r^2)). The min keeps the square root's argument from going
  // negative.
  return flat * 2 / (1 + std::sqrt(1 - std::min(flat * 0.3183098861837907, 1.0)));
}

double S2Cell::TrueArea() const {
  const S2Point v0 = Vertex(0), v1 = Vertex(1), v2 = Vertex(2), v3 = Vertex(3);
  return TriangleArea(v0, v1, v2) + TriangleArea(v0, v2, v3);
}

S2Cap S2Cell::CoveringCap() const {
  const S2Point axis = FaceUVToPoint(face_, 0.5 * (uv_[0][0] + uv_[0][1]), 0.5 * (uv_[1][0] + uv_[1][1])).Normalized();
  // Starts at height 0 rather than empty, since ExtendToPoint on an empty cap would move the axis
  // to the first vertex.
  S2Cap cap = S2Cap::CapWithHeight(axis, 0);
  for (int k = 0; k < 4; ++k) {
    cap.ExtendToPoint(Vertex(k));
  }
  return cap;
}

S2LatLngRect S2Cell::CoveringRect() const {
  if (level_ == 0) {
    // The latitude of the cube's corners, asin(sqrt(1/3)).
    static const double kPoleMinLat = std::asin(std::sqrt(1.0 / 3));
    // On the four side faces latitude peaks at the middle of an edge, 45 degrees, and not at the
    // corners, so corner latitudes would give too small a range.
    const double q = M_PI_4;
    switch (face_) {
      case 0:
        return S2LatLngRect(S2RealInterval(-q, q), S2ArcInterval::FromEnds(-q, q));
      case 1:
        return S2LatLngRect(S2RealInterval(-q, q), S2ArcInterval::FromEnds(q, 3 * q));
      case 2:
        return S2LatLngRect(S2RealInterval(kPoleMinLat, M_PI_2), S2ArcInterval::FullArc());
      case 3:
        // This face straddles the 180 degree meridian, so its interval wraps from 135 to -135
        // degrees.
        return S2LatLngRect(S2RealInterval(-q, q), S2ArcInterval::FromEnds(3 * q, -3 * q));
      case 4:
        return S2LatLngRect(S2RealInterval(-q, q), S2ArcInterval::FromEnds(-3 * q, -q));
      default:
        return S2LatLngRect(S2RealInterval(-M_PI_2, -kPoleMinLat), S2ArcInterval::FullArc());
    }
  }
  // The corners of extreme latitude and longitude follow from the signs of the cell's position on its face.
  const double u = uv_[0][0] + uv_[0][1];
  const double v = uv_[1][0] + uv_[1][1];
  // a and b pick one diagonal of the cell for the latitude extremes; the other diagonal gives the
  // longitude extremes below.
  const int a = (face_ == 3 || face_ == 4) ? (u > 0) : (u < 0);
  const int b = (face_ == 0 || face_ == 1) ? (v > 0) : (v < 0);
  const auto corner = [this](int ua, int vb) { return FaceUVToPoint(face_, uv_[0][ua], uv_[1][vb]); };
  constexpr double kMaxError = 4.440892098500626e-16;  // 2^-51
  const double lat1 = S2LatLngPoint::LatitudeOf(corner(1 - a, 1 - b));
  const double lat2 = S2LatLngPoint::LatitudeOf(corner(a, b));
  S2RealInterval lat = S2RealInterval(std::min(lat1, lat2), std::max(lat1, lat2)).Widened(kMaxError);
  // Widening may push the range past a pole, so it is cut back. A range that ends exactly at a
  // pole then gets every longitude, because longitude has no meaning there.
  lat = lat.Intersection(S2RealInterval(-M_PI_2, M_PI_2));
  if (lat.lo() == -M_PI_2 || lat.hi() == M_PI_2) {
    return S2LatLngRect(lat, S2ArcInterval::FullArc());
  }
  const S2ArcInterval lng = S2ArcInterval::SpanOfPair(S2LatLngPoint::LongitudeOf(corner(a, 1 - b)),
                                                      S2LatLngPoint::LongitudeOf(corner(1 - a, b)))
                                .Widened(kMaxError);
  return S2LatLngRect(lat, lng);
}

void S2Cell::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

}  // namespace geo
