// The face-0 rectangle: its interval rules and its region operations, and the fatal report of the region records
// the kernel has no form for.

#include "geo/kernel/s2r2rect.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {
namespace s2r2rect_test {

TEST(S2R2RectTest, EdgeCases) {
  const S2R2Rect empty;
  EXPECT_TRUE(empty.IsEmpty());
  // SpanRect takes any two opposite corners and orders each axis by itself, giving x from 0.1 to
  // 0.5 and y from 0.2 to 0.4.
  const S2R2Rect r = S2R2Rect::SpanRect({0.5, 0.2}, {0.1, 0.4});
  EXPECT_TRUE(r.ContainsRect(empty));
  EXPECT_FALSE(r.IntersectsRect(empty));
  EXPECT_TRUE(empty.UnionWith(r).ApproxEqualTo(r, 0));
  const S2R2Rect disjoint = r.IntersectionWith(S2R2Rect::SpanRect({0.6, 0.6}, {0.7, 0.7}));
  // An empty result is normalised to [1, 0] on both axes. Plain clipping would have left x as
  // [0.6, 0.5].
  EXPECT_EQ(1, disjoint.x().lo());
  EXPECT_EQ(0, disjoint.x().hi());
  EXPECT_EQ(1, disjoint.y().lo());
  EXPECT_EQ(0, disjoint.y().hi());
  S2R2Rect grown;
  // Extending an empty rectangle must give just the point, with no trace of the [1, 0] bounds.
  grown.ExtendByPoint({0.3, 0.7});
  EXPECT_TRUE(grown.ApproxEqualTo(S2R2Rect::PointRect({0.3, 0.7}), 0));
  const S2R2Rect face = S2R2Rect::CellIdRect(S2CellId::FaceCell(0));
  EXPECT_EQ(S2RealInterval(0, 1), face.x());
  EXPECT_EQ(S2RealInterval(0, 1), face.y());
  // The corners run counterclockwise from the low one: (0.1, 0.2), (0.5, 0.2), (0.5, 0.4), (0.1,
  // 0.4).
  EXPECT_EQ(0.1, r.Vertex(0).x);
  EXPECT_EQ(0.5, r.Vertex(1).x);
  EXPECT_EQ(0.4, r.Vertex(2).y);
  EXPECT_EQ(0.1, r.Vertex(3).x);
  EXPECT_TRUE(r.InteriorContainsStPoint({0.3, 0.3}));
  // The point is on the side x = 0.1, and the interior excludes the border.
  EXPECT_FALSE(r.InteriorContainsStPoint({0.1, 0.3}));
  // Growing by 0.1 on each side gives exactly the argument's bounds, so this also shows that
  // containment includes equal borders.
  EXPECT_TRUE(r.ExpandedBy({0.1, 0.1}).ContainsRect(S2R2Rect::SpanRect({0.0, 0.1}, {0.6, 0.5})));
  std::ostringstream out;
  out << r;
  EXPECT_EQ("[Lo[0.1, 0.2], Hi[0.5, 0.4]]", out.str());

  // Cells and points of other faces are neither held nor met.
  const S2Cell other = S2Cell::FromFace(1);
  EXPECT_FALSE(face.HoldsWholeCell(other));
  EXPECT_FALSE(face.CouldIntersectCell(other));
  EXPECT_FALSE(face.HoldsPoint(S2Point(0, 1, 0)));
  EXPECT_TRUE(face.HoldsPoint(S2Point(1, 0.2, 0.3).Normalized()));
  // A level 10 cell spans about 0.001 of the face in each direction, so around (0.3, 0.3) it lies
  // well within r.
  const S2Cell inside(S2CellId::FromUnitPoint(S2R2Rect::StToSpherePoint({0.3, 0.3})).ParentAt(10));
  EXPECT_TRUE(r.HoldsWholeCell(inside));
  EXPECT_TRUE(r.CouldIntersectCell(inside));
  // Its bounds hold its corners and centre.
  const S2Cap cap = r.CoveringCap();
  const S2LatLngRect rect = r.CoveringRect();
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(cap.ContainsUnitPoint(S2R2Rect::StToSpherePoint(r.Vertex(k))));
    EXPECT_TRUE(rect.HoldsPoint(S2R2Rect::StToSpherePoint(r.Vertex(k))));
  }
  EXPECT_TRUE(empty.CoveringCap().IsEmptyCap());
  Decoder decoder(nullptr, 0);
  S2R2Rect decoded;
  // Decoding reports failure through its return value, in contrast to encoding, which ends the
  // process.
  EXPECT_FALSE(decoded.DecodeFrom(&decoder));
  EXPECT_FALSE(decoded.DecodeFromInScope(&decoder));
}

TEST(S2RegionDeathTest, RegionsWithoutARecordStopOnEncode) {
  Encoder encoder;
  // EXPECT_DEATH runs its statement in a child process, so the test goes on and the one encoder
  // serves all four calls. The pattern pins the source file of the report but accepts any line
  // number.
  EXPECT_DEATH(S2R2Rect().EncodeTo(&encoder), "Fatal S2 error: .*s2r2rect.cc:[0-9]+: Unimplemented");
  EXPECT_DEATH(S2Cap().EncodeTo(&encoder), "Fatal S2 error: .*s2cap.cc:[0-9]+: Unimplemented");
  EXPECT_DEATH(S2Cell::FromFace(0).EncodeTo(&encoder), "Fatal S2 error: .*s2cell.cc:[0-9]+: Unimplemented");
  EXPECT_DEATH(S2CellUnion().EncodeTo(&encoder), "Fatal S2 error: .*s2cellunion.cc:[0-9]+: Unimplemented");
  Decoder decoder(nullptr, 0);
  S2Cap cap;
  EXPECT_FALSE(cap.DecodeFrom(&decoder));
}

}  // namespace s2r2rect_test
}  // namespace
}  // namespace geo
