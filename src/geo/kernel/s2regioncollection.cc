// The owned regions of a combination: taking, releasing and cloning them.

#include "geo/kernel/s2regioncollection.hpp"

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {

// Manages the lifetime of heap regions held by raw pointer: they enter as clones or by a swap, and
// leave by release or by deletion in the destructor.
S2RegionCollection::S2RegionCollection(const std::vector<S2Region *> &regions) {
  for (const S2Region *region : regions) {
    regions_.push_back(region->NewCopy());
  }
}

S2RegionCollection::~S2RegionCollection() {
  for (S2Region *region : regions_) {
    delete region;
  }
}

void S2RegionCollection::TakeRegions(std::vector<S2Region *> *regions) {
  // With regions already held, the swap would hand them to the caller instead of emptying the
  // vector.
  S2_CHECK(regions_.empty());
  regions_.swap(*regions);
}

void S2RegionCollection::ReleaseRegions(std::vector<S2Region *> *regions) {
  if (regions != nullptr) {
    regions->insert(regions->end(), regions_.begin(), regions_.end());
  } else {
    for (S2Region *region : regions_) {
      delete region;
    }
  }
  // Without this the destructor would delete the released regions again.
  regions_.clear();
}

S2Cap S2RegionCollection::CoveringCap() const { return CoveringRect().CoveringCap(); }

}  // namespace geo
