#pragma once
// `S2R2Rect`: a rectangle in the (s, t) coordinates of cube face 0, two closed intervals (empty when lo > hi); a
// region of its own that nothing else in the server constructs.

#include <ostream>

#include "geo/kernel/r1interval.hpp"
#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

// A point in (s, t) coordinates.
struct S2StPoint {
  double x;
  double y;
};

class S2R2Rect : public S2Region {
 public:
  // The empty rectangle, [1, 0] on both axes.
  S2R2Rect() = default;
  S2R2Rect(const S2RealInterval &x, const S2RealInterval &y) : x_(x), y_(y) {}
  static S2R2Rect SpanRect(S2StPoint p, S2StPoint q);
  static S2R2Rect PointRect(S2StPoint p) { return SpanRect(p, p); }
  static S2R2Rect CenteredRect(S2StPoint centre, S2StPoint size);
  static S2R2Rect CellIdRect(S2CellId id);
  static S2R2Rect CellRect(const S2Cell &cell);
  // The unit sphere point of (s, t) on face 0.
  static S2Point StToSpherePoint(S2StPoint p);

  const S2RealInterval &x() const { return x_; }
  const S2RealInterval &y() const { return y_; }
  bool IsEmpty() const { return x_.IsEmpty() || y_.IsEmpty(); }
  S2StPoint Center() const { return {x_.Center(), y_.Center()}; }
  S2StPoint Size() const { return {x_.Length(), y_.Length()}; }
  // Counter-clockwise from (x.lo, y.lo).
  S2StPoint Vertex(int k) const;

  bool ContainsStPoint(S2StPoint p) const { return x_.Contains(p.x) && y_.Contains(p.y); }
  bool InteriorContainsStPoint(S2StPoint p) const { return x_.InteriorContains(p.x) && y_.InteriorContains(p.y); }
  bool ContainsRect(const S2R2Rect &r) const { return x_.ContainsInterval(r.x_) && y_.ContainsInterval(r.y_); }
  bool InteriorContainsRect(const S2R2Rect &r) const {
    return x_.InteriorContainsInterval(r.x_) && y_.InteriorContainsInterval(r.y_);
  }
  bool IntersectsRect(const S2R2Rect &r) const { return x_.Intersects(r.x_) && y_.Intersects(r.y_); }
  bool InteriorIntersectsRect(const S2R2Rect &r) const {
    return x_.InteriorIntersects(r.x_) && y_.InteriorIntersects(r.y_);
  }
  bool ApproxEqualTo(const S2R2Rect &r, double max_error) const {
    return x_.NearlyEquals(r.x_, max_error) && y_.NearlyEquals(r.y_, max_error);
  }
  void ExtendByPoint(S2StPoint p) {
    x_.AddPoint(p.x);
    y_.AddPoint(p.y);
  }
  S2R2Rect ExpandedBy(S2StPoint margin) const { return S2R2Rect(x_.Widened(margin.x), y_.Widened(margin.y)); }
  S2R2Rect UnionWith(const S2R2Rect &r) const { return S2R2Rect(x_.Union(r.x_), y_.Union(r.y_)); }
  S2R2Rect IntersectionWith(const S2R2Rect &r) const;

  S2R2Rect *NewCopy() const override { return new S2R2Rect(*this); }
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override;
  // No byte record.
  void EncodeTo(Encoder *encoder) const override;
  bool DecodeFrom(Decoder *) override { return false; }

 private:
  S2RealInterval x_;
  S2RealInterval y_;
};

std::ostream &operator<<(std::ostream &out, const S2R2Rect &r);

}  // namespace geo
