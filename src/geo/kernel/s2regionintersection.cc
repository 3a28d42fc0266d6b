// The intersection of regions: its bound, cell and point tests.

#include "geo/kernel/s2regionintersection.hpp"

#include <algorithm>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {

// Combines the answers of the owned regions so that each one can only narrow the result: the
// rectangle starts full and is cut down region by region, and the tests need a yes from every
// region. With no regions, all_of is true and the rectangle stays full.
S2LatLngRect S2RegionIntersection::CoveringRect() const {
  S2LatLngRect rect = S2LatLngRect::FullLatLngRect();
  for (const S2Region *region : regions()) {
    rect = rect.IntersectionWith(region->CoveringRect());
  }
  return rect;
}

bool S2RegionIntersection::HoldsWholeCell(const S2Cell &cell) const {
  return std::all_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsWholeCell(cell); });
}

// A true is no proof of a meeting: two regions may touch opposite corners of the cell and share no
// point.
bool S2RegionIntersection::CouldIntersectCell(const S2Cell &cell) const {
  return std::all_of(regions().begin(), regions().end(),
                     [&](const S2Region *r) { return r->CouldIntersectCell(cell); });
}

bool S2RegionIntersection::HoldsPoint(const S2Point &p) const {
  return std::all_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsPoint(p); });
}

void S2RegionIntersection::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

}  // namespace geo
