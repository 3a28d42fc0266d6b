#pragma once
// Regions made of other regions: `S2RegionIntersection` (every point in all of them; of none, the whole sphere) and
// `S2RegionUnion` (every point in any of them; of none, nothing). Each owns its regions. Neither has a byte record.

#include <vector>

#include "qmo_protocol/geo/s2/s2region.hpp"

namespace geo {

// The owned regions and their handling, shared by both combinations.
class S2RegionCollection : public S2Region {
 public:
  S2RegionCollection(const S2RegionCollection &) = delete;
  S2RegionCollection &operator=(const S2RegionCollection &) = delete;
  ~S2RegionCollection() override;

  // For a collection without regions: takes the vector's regions, which comes back empty.
  void TakeRegions(std::vector<S2Region *> *regions);
  // Appends the regions to the vector, which then owns them; without a vector they are destroyed.
  void ReleaseRegions(std::vector<S2Region *> *regions);
  int num_regions() const { return static_cast<int>(regions_.size()); }
  const S2Region *region(int k) const { return regions_[k]; }

  S2Cap CoveringCap() const override;
  bool DecodeFrom(Decoder *) override { return false; }

 protected:
  S2RegionCollection() = default;
  explicit S2RegionCollection(std::vector<S2Region *> *regions) { TakeRegions(regions); }
  // Clones of the other's regions.
  explicit S2RegionCollection(const std::vector<S2Region *> &regions);
  const std::vector<S2Region *> &regions() const { return regions_; }
  void AppendRegion(S2Region *region) { regions_.push_back(region); }

 private:
  std::vector<S2Region *> regions_;
};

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
