// Intersections and unions of regions: ownership of the parts, bounds, cell and point tests.

#include "qmo_protocol/geo/s2/s2regioncollection.hpp"

#include <algorithm>

#include "qmo_protocol/geo/s2/base/logging.hpp"
#include "qmo_protocol/geo/s2/s2cap.hpp"
#include "qmo_protocol/geo/s2/s2latlngrect.hpp"

namespace geo {

// Clones every part, so that a copy and its original each destroy their own regions.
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

// The swap hands the caller this collection's old vector, which is why it must be empty. The
// regions must come from new, since the destructor deletes them.
void S2RegionCollection::TakeRegions(std::vector<S2Region *> *regions) {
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
  // Needed in both cases: the pointers now belong to the caller or are already deleted, and the
  // destructor would delete them again.
  regions_.clear();
}

// Derived from the virtual CoveringRect, so intersection and union share it.
S2Cap S2RegionCollection::CoveringCap() const { return CoveringRect().CoveringCap(); }

S2LatLngRect S2RegionIntersection::CoveringRect() const {
  // The full rectangle changes nothing when intersected, so an intersection of no regions keeps
  // it.
  S2LatLngRect rect = S2LatLngRect::FullLatLngRect();
  for (const S2Region *region : regions()) {
    rect = rect.IntersectionWith(region->CoveringRect());
  }
  return rect;
}

bool S2RegionIntersection::HoldsWholeCell(const S2Cell &cell) const {
  return std::all_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsWholeCell(cell); });
}

// True does not prove that the cell meets the intersection: two regions may touch the cell in
// separate places. False is certain as soon as one region rules the cell out.
bool S2RegionIntersection::CouldIntersectCell(const S2Cell &cell) const {
  return std::all_of(regions().begin(), regions().end(),
                     [&](const S2Region *r) { return r->CouldIntersectCell(cell); });
}

bool S2RegionIntersection::HoldsPoint(const S2Point &p) const {
  return std::all_of(regions().begin(), regions().end(), [&](const S2Region *r) { return r->HoldsPoint(p); });
}

void S2RegionIntersection::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

// Stores the pointer without cloning, so the same region must not be added twice or deleted by the
// caller.
void S2RegionUnion::AddRegion(S2Region *region) { AppendRegion(region); }

S2LatLngRect S2RegionUnion::CoveringRect() const {
  // The empty rectangle is the neutral start for a union, and stays the result when there are no
  // regions.
  S2LatLngRect rect = S2LatLngRect::EmptyLatLngRect();
  for (const S2Region *region : regions()) {
    rect = rect.UnionWith(region->CoveringRect());
  }
  return rect;
}

// Asks for one region that holds the cell by itself. A cell that two regions cover only between
// them, half each, gives false, so false does not mean that part of the cell lies outside the
// union.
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
