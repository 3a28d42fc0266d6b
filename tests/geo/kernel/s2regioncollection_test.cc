// Intersections and unions of regions: the empty cases, cell and point tests, bounds, ownership of the parts and
// copies.

#include "geo/kernel/s2regionintersection.hpp"
#include "geo/kernel/s2regionunion.hpp"

#include <gtest/gtest.h>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2pointregion.hpp"
#include "geo/kernel/shapes.hpp"

namespace geo {
namespace {
namespace s2regioncollection_test {

// Checks the union and intersection of regions with no parts, with two overlapping caps and with
// single points. Parts are heap objects passed as raw pointers: a collection takes them over, from
// a vector or one by one, and leaves the vector empty. ReleaseRegions turns this around, so that a
// part has one owner at a time and is deleted once.
TEST(S2RegionCollectionTest, EmptyCombinations) {
  const S2Cell cell(S2CellId::FromUnitPoint(LL(1, 2)).ParentAt(5));
  // With no part to refuse, the intersection of nothing acts as the whole sphere.
  const S2RegionIntersection everything;
  EXPECT_TRUE(everything.HoldsWholeCell(cell));
  EXPECT_TRUE(everything.CouldIntersectCell(cell));
  EXPECT_TRUE(everything.HoldsPoint(LL(-80, 170)));
  EXPECT_TRUE(everything.CoveringRect().IsFullRect());
  // With no part to accept, the union of nothing acts as the empty set, down to its bounds.
  const S2RegionUnion nothing;
  EXPECT_FALSE(nothing.HoldsWholeCell(cell));
  EXPECT_FALSE(nothing.CouldIntersectCell(cell));
  EXPECT_FALSE(nothing.HoldsPoint(LL(1, 2)));
  EXPECT_TRUE(nothing.CoveringRect().IsEmptyRect());
  EXPECT_TRUE(nothing.CoveringCap().IsEmptyCap());
}

TEST(S2RegionCollectionTest, PartsAndBounds) {
  // Two caps that together cover a cell between them, neither alone.
  const S2Cell cell(S2CellId::FromUnitPoint(LL(0, 0)).ParentAt(10));
  // Vertices 0 and 2 are opposite corners. At 0.8 of the diagonal a cap reaches past the center,
  // at 0.5, but not to the other corner, at 1.0.
  const double radius = 0.8 * AngleBetween(cell.Vertex(0), cell.Vertex(2));
  std::vector<S2Region *> caps{new S2Cap(S2Cap::CapWithAngle(cell.Vertex(0), radius)),
                               new S2Cap(S2Cap::CapWithAngle(cell.Vertex(2), radius))};
  ASSERT_FALSE(caps[0]->HoldsWholeCell(cell));
  ASSERT_FALSE(caps[1]->HoldsWholeCell(cell));
  // Copied now because the union below empties caps and owns the originals.
  std::vector<S2Region *> same{caps[0]->NewCopy(), caps[1]->NewCopy()};
  const S2RegionUnion either(&caps);
  EXPECT_TRUE(caps.empty());
  // False does not mean that a point is missing: the two caps cover the cell jointly, but neither
  // holds it whole.
  EXPECT_FALSE(either.HoldsWholeCell(cell));
  EXPECT_TRUE(either.CouldIntersectCell(cell));
  EXPECT_TRUE(either.HoldsPoint(cell.Vertex(0)));
  const S2RegionIntersection both(&same);
  EXPECT_FALSE(both.HoldsPoint(cell.Vertex(0)));
  EXPECT_TRUE(both.HoldsPoint(cell.Center()));
  EXPECT_TRUE(either.CoveringRect().ContainsRect(both.CoveringRect()));
  EXPECT_TRUE(either.CoveringRect().ContainsRect(either.region(0)->CoveringRect()));
}

TEST(S2RegionCollectionTest, OwnershipAndCopies) {
  std::unique_ptr<S2RegionUnion> source = std::make_unique<S2RegionUnion>();
  source->AddRegion(new S2PointRegion(LL(1, 1)));
  source->AddRegion(new S2PointRegion(LL(2, 2)));
  std::unique_ptr<S2RegionUnion> copy(source->NewCopy());
  // Different pointers show a deep copy, which is why the copy still answers once the source is
  // gone.
  EXPECT_NE(source->region(0), copy->region(0));
  source.reset();
  EXPECT_TRUE(copy->HoldsPoint(LL(2, 2)));

  // Released regions belong to the caller; the destructor leaves them alone.
  std::vector<S2Region *> released;
  copy->ReleaseRegions(&released);
  EXPECT_EQ(0, copy->num_regions());
  copy.reset();
  ASSERT_EQ(2u, released.size());
  EXPECT_TRUE(released[1]->HoldsPoint(LL(2, 2)));
  S2RegionIntersection taken;
  taken.TakeRegions(&released);
  EXPECT_TRUE(released.empty());
  // The parts are two distinct points, so no point lies in both.
  EXPECT_FALSE(taken.HoldsPoint(LL(2, 2)));
  EXPECT_EQ(2, taken.num_regions());
}

TEST(S2RegionCollectionDeathTest, NoRecord) {
  Encoder *encoder = nullptr;
  // The pattern asks for the fatal message, so a crash on the null encoder would not pass.
  EXPECT_DEATH(S2RegionUnion().EncodeTo(encoder), "Fatal S2 error: .*s2regionunion.cc:[0-9]+: Unimplemented");
  EXPECT_DEATH(S2RegionIntersection().EncodeTo(encoder), "s2regionintersection.cc:[0-9]+: Unimplemented");
  EXPECT_FALSE(S2RegionUnion().DecodeFrom(nullptr));
}

}  // namespace s2regioncollection_test
}  // namespace
}  // namespace geo
