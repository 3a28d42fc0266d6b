#pragma once
// `S2RegionIntersection`: the points that lie in every one of its regions; of no regions, the whole sphere.

#include <vector>

#include "geo/kernel/s2regioncollection.hpp"

namespace geo {

class S2RegionIntersection : public S2RegionCollection {
 public:
  S2RegionIntersection() = default;
  explicit S2RegionIntersection(std::vector<S2Region *> *regions) : S2RegionCollection(regions) {}
  S2RegionIntersection(const S2RegionIntersection &other) : S2RegionCollection(other.regions()) {}

  S2RegionIntersection *NewCopy() const override { return new S2RegionIntersection(*this); }
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override;
  void EncodeTo(Encoder *encoder) const override;
};

}  // namespace geo
