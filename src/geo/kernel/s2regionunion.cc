// The union of regions: its bound, cell and point tests.

#include "geo/kernel/s2regionunion.hpp"

#include <algorithm>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {

// Combines the answers of the owned regions so that each one can only widen the result: the
// rectangle starts empty and grows region by region, and one yes settles a test. With no regions,
// any_of is false and the rectangle stays empty.
void S2RegionUnion::AddRegion(S2Region *region) { AppendRegion(region); }

S2LatLngRect S2RegionUnion::CoveringRect() const {
  S2LatLngRect rect = S2LatLngRect::EmptyLatLngRect();
  for (const S2Region *region : regions()) {
    rect = rect.UnionWith(region->CoveringRect());
  }
  return rect;
}

// A cell covered only by two regions together gives false, which the interface allows: only a true
// is a promise.
bool S2RegionUnion::HoldsWholeCell(const S2Cell &cell) const {
  return std::any_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsWholeCell(cell); });
}

bool S2RegionUnion::CouldIntersectCell(const S2Cell &cell) const {
  return std::any_of(regions().begin(), regions().end(),
                     [&](const S2Region *r) { return r->CouldIntersectCell(cell); });
}

bool S2RegionUnion::HoldsPoint(const S2Point &p) const {
  return std::any_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsPoint(p); });
}

void S2RegionUnion::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

}  // namespace geo
