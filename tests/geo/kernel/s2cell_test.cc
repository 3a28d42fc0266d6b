// Cells and caps: the edge cases, and their bounds and cell tests against points sampled in them.

#include "geo/kernel/s2cell.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/random_point.hpp"

namespace geo {
namespace {
namespace s2cell_test {

// Checks cells and caps on hand-worked cases, then on random ones by sampling. RandomCell picks a
// face, a curve position and a level, and SampleOfCell draws points from such a cell. The sampled
// tests then demand that bounds hold those points and that yes-or-no cell tests agree with them.
// These checks run one way: a bound may be larger than its region, but it may not miss a point.
// Each random test seeds its own generator, so adding or moving a draw changes the samples after
// it.
S2CellId RandomCell(std::mt19937_64 &random, int level) {
  return S2CellId::FromFaceAndPosition(static_cast<int>(random() % 6), random() & ((uint64_t{1} << 61) - 1), level);
}

// A point of the cell: the centre of a random leaf below it, or one of its vertices.
S2Point SampleOfCell(std::mt19937_64 &random, const S2Cell &cell) {
  // One draw in eight is a vertex, since a random leaf centre would hardly ever land at the
  // extremes that bounds must reach.
  if (random() % 8 == 0) {
    return cell.Vertex(static_cast<int>(random() % 4));
  }
  const S2CellId first = cell.CellIdOf().RangeFirst();
  // Leaf ids lie 2 apart, so half the id span plus one counts them. Four leaves span 6, and 6 / 2
  // + 1 = 4; a leaf cell gives 1, so the modulus below is never zero.
  const uint64_t leaves = (cell.CellIdOf().RangeLast().id() - first.id()) / 2 + 1;
  return S2CellId(first.id() + 2 * (random() % leaves)).CenterPoint();
}

TEST(S2CellTest, EdgeCases) {
  const S2Cell face0 = S2Cell::FromFace(0);
  EXPECT_EQ(-1, face0.BoundUV(0, 0));
  EXPECT_EQ(1, face0.BoundUV(0, 1));
  EXPECT_EQ(-1, face0.BoundUV(1, 0));
  EXPECT_EQ(1, face0.BoundUV(1, 1));
  // The corners run counter-clockwise seen from outside, starting at low u and low v. They stay
  // unnormalised, so they can be compared exactly.
  const S2Point corners[4] = {S2Point(1, -1, -1), S2Point(1, 1, -1), S2Point(1, 1, 1), S2Point(1, -1, 1)};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(corners[k], face0.VertexUnnormalised(k));
    // The inward normal has the cell's centre on its positive side.
    EXPECT_GT(face0.InwardEdgeNormal(k).DotProd(face0.Center()), 0);
  }
  EXPECT_EQ(2 * M_PI / 3, face0.QuickArea());
  EXPECT_NEAR(4 * M_PI / 6, face0.TrueArea(), 1e-14);
  const S2LatLngRect rect0 = face0.CoveringRect();
  // The top edge bulges: its middle (1, 0, 1) is at latitude pi/4, while the corners reach only
  // about 0.615. A bound taken from vertices alone would be too small.
  EXPECT_EQ(S2RealInterval(-M_PI_4, M_PI_4), rect0.lat());
  EXPECT_EQ(S2ArcInterval::FromEnds(-M_PI_4, M_PI_4), rect0.lng());
  EXPECT_NEAR(0.6154797086703873, S2Cell::FromFace(2).CoveringRect().lat().lo(), 1e-15);
  EXPECT_TRUE(S2Cell::FromFace(5).CoveringRect().lng().IsFullArc());
  EXPECT_TRUE(S2Cell::FromFace(3).CoveringRect().lng().IsWrapped());

  S2Cell children[4];
  // A marker: splitting a leaf must fail and leave the output array as it was.
  children[0] = face0;
  const S2Cell leaf(S2CellId::FromFaceLeaf(1, 5, 6));
  EXPECT_FALSE(leaf.SplitIntoChildren(children));
  EXPECT_EQ(face0.CellIdOf(), children[0].CellIdOf());

  // A shared edge belongs to both cells; the other side of the sphere to none.
  const S2Point on_edge = FaceUVToPoint(0, 0, 0.3).Normalized();
  ASSERT_TRUE(face0.SplitIntoChildren(children));
  int holding = 0;
  for (const S2Cell &child : children) {
    holding += child.ContainsUnitPoint(on_edge);
    // Dividing by x gives the opposite point the same u and v, so the test must also check which
    // side of the sphere it is on.
    EXPECT_FALSE(child.ContainsUnitPoint(-on_edge));
  }
  // The point lies on the border u = 0 between children, and v = 0.3 keeps it clear of the lower
  // two.
  EXPECT_EQ(2, holding);
  EXPECT_FALSE(face0.ContainsUnitPoint(S2Point(-1, 0, 0)));
  EXPECT_FALSE(face0.ContainsUnitPoint(S2Point(-1, 0.1, 0.1).Normalized()));
}

TEST(S2CellTest, ChildrenTileTheirParent) {
  std::mt19937_64 random(4630);
  // Stops at level 29, because a level 30 cell has no children.
  for (int level = 0; level < 30; ++level) {
    const S2Cell cell(RandomCell(random, level));
    S2Cell children[4];
    ASSERT_TRUE(cell.SplitIntoChildren(children));
    double area = 0;
    for (int k = 0; k < 4; ++k) {
      const S2Cell &child = children[k];
      // Built from the id alone, to show that splitting gives the same cell, with bounds equal to
      // the last bit.
      const S2Cell direct(child.CellIdOf());
      EXPECT_EQ(cell.CellIdOf().FirstChild().StepAlongCurve(k), child.CellIdOf());
      EXPECT_EQ(direct.FaceOf(), child.FaceOf());
      EXPECT_EQ(direct.LevelOf(), child.LevelOf());
      EXPECT_EQ(direct.OrientationOf(), child.OrientationOf());
      for (int axis = 0; axis < 2; ++axis) {
        for (int side = 0; side < 2; ++side) {
          EXPECT_EQ(direct.BoundUV(axis, side), child.BoundUV(axis, side));
          EXPECT_GE(child.BoundUV(axis, side), cell.BoundUV(axis, 0));
          EXPECT_LE(child.BoundUV(axis, side), cell.BoundUV(axis, 1));
        }
      }
      area += child.TrueArea();
    }
    // A cell at level 20 has an area of about 2e-12, so from there on the relative tolerance would
    // ask for errors under about 2e-22.
    if (level < 20) {
      EXPECT_NEAR(cell.TrueArea(), area, 1e-10 * cell.TrueArea());
      EXPECT_NEAR(cell.TrueArea(), cell.QuickArea(), 0.03 * cell.TrueArea());
    }
  }
}

TEST(S2CellTest, BoundsHoldTheCellsPoints) {
  std::mt19937_64 random(4631);
  for (int n = 0; n < 300; ++n) {
    const S2Cell cell(RandomCell(random, static_cast<int>(random() % 31)));
    SCOPED_TRACE(cell.CellIdOf());
    const S2Cap cap = cell.CoveringCap();
    const S2LatLngRect rect = cell.CoveringRect();
    for (int k = 0; k < 20; ++k) {
      // Its vertices, normalised, may round to just outside the cell itself.
      const S2Point p = SampleOfCell(random, cell);
      EXPECT_TRUE(cap.ContainsUnitPoint(p));
      EXPECT_TRUE(rect.HoldsPoint(p)) << rect;
      // The first four rounds also test each vertex, whatever the sampler drew.
      if (k < 4) {
        EXPECT_TRUE(cap.ContainsUnitPoint(cell.Vertex(k)));
        EXPECT_TRUE(rect.HoldsPoint(cell.Vertex(k)));
      }
    }
    EXPECT_TRUE(cell.ContainsUnitPoint(cell.Center()));
    EXPECT_TRUE(cell.HoldsWholeCell(S2Cell(cell.CellIdOf().RangeFirst())));
  }
}

TEST(S2CapTest, EdgeCases) {
  const S2Point x(1, 0, 0);
  // A cap's height is 1 - cos(angle): 0 for a single point, 1 for a hemisphere, 2 for the sphere.
  // A negative height means empty.
  EXPECT_TRUE(S2Cap::CapWithAngle(x, M_PI).IsFullCap());
  EXPECT_EQ(2, S2Cap::CapWithAngle(x, M_PI).HeightOf());
  EXPECT_EQ(-1, S2Cap::Empty().AngleOf());
  EXPECT_TRUE(S2Cap::Full().Opposite().IsEmptyCap());
  EXPECT_EQ(2, S2Cap::Empty().Opposite().HeightOf());
  // A new cap is empty, so the first point added becomes its axis, with height 0.
  S2Cap point;
  point.ExtendToPoint(S2Point(0, 1, 0));
  EXPECT_EQ(0, point.HeightOf());
  EXPECT_TRUE(point.ContainsUnitPoint(S2Point(0, 1, 0)));
  // The dot product of these two points rounds to 1, so a test built on it would wrongly hold the
  // second point.
  EXPECT_FALSE(point.ContainsUnitPoint(S2Point(0, 1, 1e-10).Normalized()));
  S2Cap grown = S2Cap::CapWithAngle(x, 0.1);
  grown.ExtendToCap(S2Cap::CapWithAngle(-x, 0.1));
  // Growing can round the height just above 2, so full has to mean 2 or more, not exactly 2.
  EXPECT_EQ(2.0000000000000004, grown.HeightOf());
  EXPECT_TRUE(grown.IsFullCap());
  // Empty caps are the same whatever their axis and height, and so are full ones; other caps must
  // match in axis too.
  EXPECT_TRUE(S2Cap::CapWithHeight(x, -1).SameCap(S2Cap::CapWithHeight(S2Point(0, 0, 1), -3)));
  EXPECT_TRUE(S2Cap::CapWithHeight(x, 2).SameCap(S2Cap::CapWithHeight(S2Point(0, 0, 1), 5)));
  EXPECT_FALSE(S2Cap::CapWithHeight(x, 0.5).SameCap(S2Cap::CapWithHeight(S2Point(0, 0, 1), 0.5)));
  EXPECT_NEAR(0.5, S2Cap::CapWithAngle(x, 0.5).AngleOf(), 1e-15);
  EXPECT_NEAR(0.7, S2Cap::CapWithAngle(x, 0.5).Widened(0.2).AngleOf(), 1e-15);
  // A cap holds another if the angle between axes plus the inner radius fits in its own: about 0.1
  // + 0.3 fits in 0.5, but 0.29 + 0.3 does not.
  EXPECT_TRUE(S2Cap::CapWithAngle(x, 0.5).ContainsCap(S2Cap::CapWithAngle(S2Point(1, 0.1, 0).Normalized(), 0.3)));
  EXPECT_FALSE(S2Cap::CapWithAngle(x, 0.5).ContainsCap(S2Cap::CapWithAngle(S2Point(1, 0.3, 0).Normalized(), 0.3)));
  // The axes are pi/2, about 1.571, apart: radii adding up to 1.6 meet, and 1.5 fall short.
  EXPECT_TRUE(S2Cap::CapWithAngle(x, 0.5).IntersectsCap(S2Cap::CapWithAngle(S2Point(0, 1, 0), 1.1)));
  EXPECT_FALSE(S2Cap::CapWithAngle(x, 0.5).IntersectsCap(S2Cap::CapWithAngle(S2Point(0, 1, 0), 1.0)));
  EXPECT_FALSE(point.InteriorIntersectsCap(S2Cap::Full()));
  EXPECT_TRUE(S2Cap::CapWithAngle(x, 1).NearlyEquals(S2Cap::CapWithAngle(x, 1 + 1e-16), 1e-15));
  // Around a pole: every longitude.
  const S2LatLngRect polar = S2Cap::CapWithAngle(S2LatLngPoint(1.5, 0.3).ToUnitPoint(), 0.1).CoveringRect();
  EXPECT_TRUE(polar.lng().IsFullArc());
  EXPECT_EQ(M_PI_2, polar.lat().hi());
  EXPECT_TRUE(S2Cap::Empty().CoveringRect().IsEmptyRect());
  std::ostringstream out;
  out << S2Cap::CapWithAngle(S2Point(0, 0, 1), M_PI_2);
  EXPECT_EQ("[Axis=[0, 0, 1], Angle=90.0000000]", out.str());
  // Large caps meet cells only through their vertices and complement.
  S2Point vertices[4];
  const S2Cell face0 = S2Cell::FromFace(0);
  for (int k = 0; k < 4; ++k) {
    vertices[k] = face0.Vertex(k);
  }
  // This hemisphere holds the whole face and still gets false, so a false here does not mean that
  // cap and cell are apart.
  EXPECT_FALSE(S2Cap::CapWithHeight(x, 1).MeetsCellGivenVertices(face0, vertices));
  EXPECT_TRUE(S2Cap::CapWithHeight(x, 1.5).HoldsWholeCell(face0));
  // The cap lies inside the face and touches no vertex or edge, yet it must count as meeting it.
  EXPECT_TRUE(S2Cap::CapWithAngle(x, 0.01).CouldIntersectCell(face0));
  EXPECT_FALSE(S2Cap::CapWithAngle(x, 0.01).HoldsWholeCell(face0));
  EXPECT_FALSE(S2Cap::CapWithAngle(-x, 0.5).CouldIntersectCell(face0));
}

TEST(S2CapTest, CellTestsAndBoundsAgainstSamples) {
  std::mt19937_64 random(4632);
  for (int n = 0; n < 400; ++n) {
    // Radii run from 1 down to 2^-11 radians, halving at each step.
    const S2Cap cap = S2Cap::CapWithAngle(RandomPoint(random), std::ldexp(1.0, -static_cast<int>(random() % 12)));
    const S2LatLngRect rect = cap.CoveringRect();
    // Points of the cap: the rectangle holds them.
    for (int k = 0; k < 10; ++k) {
      const S2Point p = RandomPoint(random);
      if (cap.ContainsUnitPoint(p)) {
        EXPECT_TRUE(rect.HoldsPoint(p));
      }
    }
    // Cells near the axis, at several levels.
    const S2CellId leaf = S2CellId::FromUnitPoint(cap.AxisOf());
    for (int level = 0; level <= 14; level += 2) {
      // Moves up to two cells either way along the curve, wrapping at its ends, to get cells
      // inside, across and beside the cap. The cast comes before the subtraction so that -2 is
      // formed in signed arithmetic.
      const S2Cell cell(leaf.ParentAt(level).StepAlongCurveWrapping(static_cast<int64_t>(random() % 5) - 2));
      const bool holds = cap.HoldsWholeCell(cell);
      const bool meets = cap.CouldIntersectCell(cell);
      if (holds) {
        EXPECT_TRUE(meets);
      }
      for (int k = 0; k < 20; ++k) {
        const S2Point p = SampleOfCell(random, cell);
        if (holds) {
          EXPECT_TRUE(cap.ContainsUnitPoint(p)) << cap << " " << cell.CellIdOf();
        }
        // One common point proves that they meet. The reverse is not demanded, as a cell may be
        // reported without any sample falling in the cap.
        if (cap.ContainsUnitPoint(p)) {
          EXPECT_TRUE(meets) << cap << " " << cell.CellIdOf();
        }
      }
    }
  }
}

}  // namespace s2cell_test
}  // namespace
}  // namespace geo
