#pragma once
// `S2RegionCollection`: what the combinations of regions (intersection and union) share: the regions they own,
// taking and releasing them, copies made of clones, and a cap bound from their rectangle. None has a byte record.

#include <vector>

#include "geo/kernel/s2region.hpp"

namespace geo {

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

}  // namespace geo
