#pragma once
// `S2Cap`: a spherical cap, the unit points within an angle of an axis, kept as the height 1 - cos(angle); below 0
// it is empty, from 2 up full. Every region offers a cap as its coarse bound.

#include <ostream>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2Cell;
class S2LatLngRect;

class S2Cap : public S2Region {
 public:
  // The empty cap.
  S2Cap() : axis_(1, 0, 0), height_(-1) {}
  static S2Cap CapWithHeight(const S2Point &axis, double height) { return S2Cap(axis, height); }
  static S2Cap CapWithAngle(const S2Point &axis, double angle);
  static S2Cap Empty() { return S2Cap(); }
  static S2Cap Full() { return S2Cap(S2Point(1, 0, 0), 2); }

  const S2Point &AxisOf() const { return axis_; }
  double HeightOf() const { return height_; }
  // The opening angle, -1 for the empty cap.
  double AngleOf() const;
  bool IsEmptyCap() const { return height_ < 0; }
  bool IsFullCap() const { return height_ >= 2; }
  // The closure of the complement.
  S2Cap Opposite() const;

  bool ContainsCap(const S2Cap &o) const;
  bool IntersectsCap(const S2Cap &o) const;
  bool InteriorIntersectsCap(const S2Cap &o) const;
  bool ContainsUnitPoint(const S2Point &p) const { return (axis_ - p).Norm2() <= 2 * height_; }
  bool InteriorContainsUnitPoint(const S2Point &p) const { return IsFullCap() || (axis_ - p).Norm2() < 2 * height_; }
  void ExtendToPoint(const S2Point &p);
  void ExtendToCap(const S2Cap &o);
  S2Cap Widened(double distance) const;
  bool NearlyEquals(const S2Cap &o, double max_error) const;
  bool SameCap(const S2Cap &o) const;
  // Whether the cap meets a cell none of whose (normalised) vertices it contains.
  bool MeetsCellGivenVertices(const S2Cell &cell, const S2Point vertices[4]) const;

  S2Cap *NewCopy() const override { return new S2Cap(*this); }
  S2Cap CoveringCap() const override { return *this; }
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override { return ContainsUnitPoint(p); }
  // Caps have no byte record.
  void EncodeTo(Encoder *encoder) const override;
  bool DecodeFrom(Decoder *) override { return false; }

 private:
  S2Cap(const S2Point &axis, double height) : axis_(axis), height_(height) {}

  S2Point axis_;
  double height_;
};

std::ostream &operator<<(std::ostream &out, const S2Cap &cap);

}  // namespace geo
