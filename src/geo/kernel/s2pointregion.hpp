#pragma once
// `S2PointRegion`: the region of exactly one point, so that a point can be bounded, covered and encoded like any
// shape. Its byte record: version 1, then x, y and z as little-endian doubles (25 bytes).

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2PointRegion : public S2Region {
 public:
  static constexpr int kEncodedSize = 25;

  explicit S2PointRegion(const S2Point &point) : point_(point) {}
  const S2Point &point() const { return point_; }

  S2PointRegion *NewCopy() const override { return new S2PointRegion(point_); }
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &) const override { return false; }
  bool CouldIntersectCell(const S2Cell &cell) const override;
  // Exact equality of all three coordinates.
  bool HoldsPoint(const S2Point &p) const override { return p == point_; }
  void EncodeTo(Encoder *encoder) const override;
  // False for a version above 1 or fewer than 25 bytes.
  bool DecodeFrom(Decoder *decoder) override;

 private:
  S2Point point_;
};

}  // namespace geo
