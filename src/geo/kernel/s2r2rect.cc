// The face-0 rectangle as a region.

#include "geo/kernel/s2r2rect.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {

// Builds rectangles in face-0 (s, t) space and answers the region questions about them. Cells and
// sphere points are first turned into (s, t) and then compared as plain intervals, while the
// bounds go the other way: vertices are projected onto the sphere, a cap is grown around them, and
// the lat-lng bound is taken from that cap.
S2R2Rect S2R2Rect::SpanRect(S2StPoint p, S2StPoint q) {
  return S2R2Rect(S2RealInterval(std::min(p.x, q.x), std::max(p.x, q.x)),
                  S2RealInterval(std::min(p.y, q.y), std::max(p.y, q.y)));
}

S2R2Rect S2R2Rect::CenteredRect(S2StPoint centre, S2StPoint size) {
  return S2R2Rect(S2RealInterval(centre.x - size.x / 2, centre.x + size.x / 2),
                  S2RealInterval(centre.y - size.y / 2, centre.y + size.y / 2));
}

S2R2Rect S2R2Rect::CellIdRect(S2CellId id) {
  double s, t;
  id.StOfCenter(&s, &t);
  // A leaf has shift 0 and so the side 1 / kLeafsPerFaceAxis; each level up doubles it.
  const double size = (1 << (S2CellId::kMaxLevel - id.LevelOf())) * (1.0 / kLeafsPerFaceAxis);
  return CenteredRect({s, t}, {size, size});
}

S2R2Rect S2R2Rect::CellRect(const S2Cell &cell) { return CellIdRect(cell.CellIdOf()); }

S2Point S2R2Rect::StToSpherePoint(S2StPoint p) { return S2Point(1, SToU(p.x), SToU(p.y)).Normalized(); }

S2StPoint S2R2Rect::Vertex(int k) const {
  // For k = 0, 1, 2, 3 this gives i = 0, 1, 1, 0, so the corners run (lo, lo), (hi, lo), (hi, hi),
  // (lo, hi); k must stay in that range.
  const int i = (k & 1) ^ (k >> 1);
  return {i == 0 ? x_.lo() : x_.hi(), (k >> 1) == 0 ? y_.lo() : y_.hi()};
}

S2R2Rect S2R2Rect::IntersectionWith(const S2R2Rect &r) const {
  const S2RealInterval x = x_.Intersection(r.x_);
  const S2RealInterval y = y_.Intersection(r.y_);
  // One empty axis empties the whole result, so no x range survives beside an empty y.
  if (x.IsEmpty() || y.IsEmpty()) {
    return S2R2Rect();
  }
  return S2R2Rect(x, y);
}

S2Cap S2R2Rect::CoveringCap() const {
  if (IsEmpty()) {
    return S2Cap::Empty();
  }
  S2Cap cap = S2Cap::CapWithHeight(StToSpherePoint(Center()), 0);
  for (int k = 0; k < 4; ++k) {
    cap.ExtendToPoint(StToSpherePoint(Vertex(k)));
  }
  return cap;
}

S2LatLngRect S2R2Rect::CoveringRect() const { return CoveringCap().CoveringRect(); }

// The face has to be tested as well, because a cell's rectangle holds no face: cells of two faces
// can have equal rectangles.
bool S2R2Rect::HoldsWholeCell(const S2Cell &cell) const { return cell.FaceOf() == 0 && ContainsRect(CellRect(cell)); }

bool S2R2Rect::CouldIntersectCell(const S2Cell &cell) const {
  return cell.FaceOf() == 0 && IntersectsRect(CellRect(cell));
}

bool S2R2Rect::HoldsPoint(const S2Point &p) const {
  const S2CellId leaf = S2CellId::FromUnitPoint(p);
  if (leaf.face() != 0) {
    return false;
  }
  // The centre of the leaf is tested in place of p, so all points of one leaf get the same answer.
  S2StPoint st;
  leaf.StOfCenter(&st.x, &st.y);
  return ContainsStPoint(st);
}

void S2R2Rect::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

std::ostream &operator<<(std::ostream &out, const S2R2Rect &r) {
  return out << "[Lo[" << r.x().lo() << ", " << r.y().lo() << "], Hi[" << r.x().hi() << ", " << r.y().hi() << "]]";
}

}  // namespace geo
