#pragma once
// `S2RegionUnion`: the points that lie in any of its regions; of no regions, nothing.

#include <vector>

#include "geo/kernel/s2regioncollection.hpp"

namespace geo {

class S2RegionUnion : public S2RegionCollection {
 public:
  S2RegionUnion() = default;
  explicit S2RegionUnion(std::vector<S2Region *> *regions) : S2RegionCollection(regions) {}
  S2RegionUnion(const S2RegionUnion &other) : S2RegionCollection(other.regions()) {}

  // The union then owns the region.
  void AddRegion(S2Region *region);
  S2RegionUnion *NewCopy() const override { return new S2RegionUnion(*this); }
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override;
  void EncodeTo(Encoder *encoder) const override;
};

}  // namespace geo
