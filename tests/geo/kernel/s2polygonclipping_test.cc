// Polygon clipping: polylines cut by a polygon, the booleans checked against the area identity and containment,
// unions of many, simplification and cell-union borders.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "geo/kernel/random_point.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"
#include "geo/kernel/shapes.hpp"

namespace geo {
namespace {
namespace s2polygonclipping_test {

using Pieces = std::vector<std::unique_ptr<S2Polyline>>;

Pieces Clip(const S2Polygon &polygon, const S2Polyline &line, bool inside, double radius = 1.5e-15) {
  std::vector<S2Polyline *> out;
  if (inside) {
    polygon.ClipPolylineInside(line, &out, radius);
  } else {
    polygon.ClipPolylineOutside(line, &out, radius);
  }
  Pieces pieces;
  for (S2Polyline *p : out) {
    pieces.emplace_back(p);
  }
  return pieces;
}

std::unique_ptr<S2Polygon> PolygonOf(std::vector<std::vector<S2Point>> rings) {
  std::vector<S2Loop *> loops;
  for (const auto &r : rings) {
    loops.push_back(new S2Loop(r));
  }
  return std::make_unique<S2Polygon>(&loops);
}

TEST(S2PolygonClippingTest, PolylinesCutAtTheBoundary) {
  const auto square = PolygonOf({Box(0, 0, 10, 10)});
  // Straight through two opposite sides: one piece inside from the entry to the exit, two outside.
  const S2Polyline through({LL(5, -5), LL(5, 15)});
  const Pieces inside = Clip(*square, through, true);
  ASSERT_EQ(1u, inside.size());
  ASSERT_EQ(2, inside[0]->num_vertices());
  EXPECT_NEAR(0, S2LatLngPoint::FromUnitVector(inside[0]->vertex(0)).lng(), 1e-15);
  EXPECT_NEAR(10 * M_PI / 180, S2LatLngPoint::FromUnitVector(inside[0]->vertex(1)).lng(), 1e-15);
  const Pieces outside = Clip(*square, through, false);
  ASSERT_EQ(2u, outside.size());
  EXPECT_EQ(LL(5, -5), outside[0]->vertex(0));
  EXPECT_EQ(inside[0]->vertex(0), outside[0]->vertex(1));
  EXPECT_EQ(inside[0]->vertex(1), outside[1]->vertex(0));
  EXPECT_EQ(LL(5, 15), outside[1]->vertex(1));

  // Wholly outside: nothing inside, and the whole line outside.
  const S2Polyline away({LL(20, 0), LL(20, 5), LL(25, 5)});
  EXPECT_TRUE(Clip(*square, away, true).empty());
  const Pieces whole = Clip(*square, away, false);
  ASSERT_EQ(1u, whole.size());
  EXPECT_TRUE(whole[0]->ApproxEqualTo(away, 0));

  // Leaving and coming back within the merge radius joins the two inside pieces.
  const S2Polyline dip({LL(5, 5), LL(5, 10 + 1e-7), LL(6, 5)});
  EXPECT_EQ(2u, Clip(*square, dip, true).size());
  EXPECT_EQ(1u, Clip(*square, dip, true, 1e-6).size());

  // A line without vertices has no pieces, and neither side reads a vertex of it.
  EXPECT_TRUE(Clip(*square, S2Polyline(), true).empty());
  EXPECT_TRUE(Clip(*square, S2Polyline(), false).empty());
  // Against a polygon without loops every line lies outside.
  const S2Polygon empty;
  EXPECT_TRUE(Clip(empty, through, true).empty());
  ASSERT_EQ(1u, Clip(empty, through, false).size());
}

TEST(S2PolygonClippingTest, PiecesOnBothSidesRebuildTheLine) {
  const auto polygon = PolygonOf({Box(0, 0, 10, 10), Box(3, 3, 6, 6), Box(20, 0, 30, 10)});
  std::mt19937_64 random(203);
  std::uniform_real_distribution<double> u(-5, 35);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<S2Point> vertices;
    for (int k = 0; k < 6; ++k) {
      vertices.push_back(LL(u(random), u(random) / 2));
    }
    const S2Polyline line(vertices);
    const Pieces inside = Clip(*polygon, line, true);
    const Pieces outside = Clip(*polygon, line, false);
    double length = 0;
    for (const Pieces *side : {&inside, &outside}) {
      for (const auto &piece : *side) {
        length += piece->ArcLength();
        // Each piece lies on the line, and its midpoint on the side it was cut for.
        for (int k = 0; k < piece->num_vertices(); ++k) {
          int next;
          EXPECT_LT(AngleBetween(piece->vertex(k), line.ClosestPoint(piece->vertex(k), &next)), 1e-12);
        }
        const S2Point middle = piece->PointAtFraction(0.5);
        if (piece->ArcLength() > 1e-6) {
          EXPECT_EQ(side == &inside, polygon->HoldsPoint(middle)) << trial;
        }
      }
    }
    EXPECT_NEAR(line.ArcLength(), length, 1e-12) << trial;
  }
}

TEST(S2PolygonClippingDeathTest, ClippingIntoAFilledListIsFatal) {
  const auto square = PolygonOf({Box(0, 0, 10, 10)});
  S2Polyline kept({LL(1, 1), LL(2, 2)});
  std::vector<S2Polyline *> out{&kept};
  EXPECT_DEATH(square->ClipPolylineInside(kept, &out), "Check failed: out->empty\\(\\)");
}

// A star around the centre with k points, as a polygon of one loop.
std::vector<S2Point> Star(double lat, double lng, double radius, int points, double phase) {
  std::vector<S2Point> ring;
  for (int k = 0; k < 2 * points; ++k) {
    const double a = M_PI * k / points + phase;
    const double r = k % 2 == 0 ? radius : radius * 0.5;
    ring.push_back(LL(lat + r * std::sin(a), lng + r * std::cos(a)));
  }
  return ring;
}

TEST(S2PolygonClippingTest, BooleansAgreeWithTheAreaIdentity) {
  struct case_t {
    const char *what;
    std::vector<std::vector<S2Point>> a;
    std::vector<std::vector<S2Point>> b;
  };
  const case_t cases[] = {
      {"overlapping squares", {Box(0, 0, 10, 10)}, {Box(5, 5, 15, 15)}},
      {"a square over a hole", {Box(0, 0, 10, 10), Box(3, 3, 7, 7)}, {Box(5, 5, 12, 12)}},
      {"stars", {Star(0, 0, 8, 5, 0)}, {Star(2, 3, 8, 7, 0.3)}},
      {"disjoint", {Box(0, 0, 1, 1)}, {Box(5, 5, 6, 6)}},
      {"nested", {Box(0, 0, 10, 10)}, {Box(2, 2, 3, 3)}},
      {"sharing a side", {Box(0, 0, 10, 10)}, {Box(0, 10, 10, 20)}},
  };
  std::mt19937_64 random(5);
  for (const case_t &c : cases) {
    const auto a = PolygonOf(c.a);
    const auto b = PolygonOf(c.b);
    S2Polygon both;
    S2Polygon either;
    S2Polygon a_only;
    both.InitToIntersection(*a, *b);
    either.InitToUnion(*a, *b);
    a_only.InitToDifference(*a, *b);
    EXPECT_NEAR(a->Area() + b->Area(), either.Area() + both.Area(), 1e-12) << c.what;
    EXPECT_NEAR(a->Area() - both.Area(), a_only.Area(), 1e-12) << c.what;
    EXPECT_TRUE(either.CheckLoopSet()) << c.what;
    EXPECT_TRUE(a->ContainsApprox(a_only, 1e-12)) << c.what;
    EXPECT_TRUE(either.ContainsApprox(*a, 1e-12)) << c.what;
    // Random points agree with the point sets (a point on a boundary is vanishingly rare).
    for (int k = 0; k < 2000; ++k) {
      const S2Point p = LL(std::uniform_real_distribution<double>(-10, 25)(random),
                           std::uniform_real_distribution<double>(-10, 25)(random));
      const bool in_a = a->HoldsPoint(p);
      const bool in_b = b->HoldsPoint(p);
      ASSERT_EQ(in_a && in_b, both.HoldsPoint(p)) << c.what << " " << p;
      ASSERT_EQ(in_a || in_b, either.HoldsPoint(p)) << c.what << " " << p;
      ASSERT_EQ(in_a && !in_b, a_only.HoldsPoint(p)) << c.what << " " << p;
    }
  }
  // Disjoint bounds: the intersection builds nothing.
  S2Polygon none;
  none.InitToIntersection(*PolygonOf({Box(0, 0, 1, 1)}), *PolygonOf({Box(40, 40, 41, 41)}));
  EXPECT_EQ(0, none.num_loops());
}

TEST(S2PolygonClippingTest, UnionOfMany) {
  std::vector<S2Polygon *> none;
  std::unique_ptr<S2Polygon> empty(S2Polygon::UnionAll(&none));
  EXPECT_EQ(0, empty->num_loops());

  S2Polygon *alone = PolygonOf({Box(0, 0, 1, 1)}).release();
  std::vector<S2Polygon *> one{alone};
  std::unique_ptr<S2Polygon> same(S2Polygon::UnionAll(&one));
  EXPECT_EQ(alone, same.get());
  EXPECT_TRUE(one.empty());

  // Four, four and ten vertices: the two small ones first, then the big one; the result holds all three.
  std::vector<S2Point> ten = Star(20, 20, 3, 5, 0);
  std::vector<S2Polygon *> three{PolygonOf({Box(0, 0, 1, 1)}).release(), PolygonOf({Box(5, 5, 6, 6)}).release(),
                                 PolygonOf({ten}).release()};
  std::unique_ptr<S2Polygon> all(S2Polygon::UnionAll(&three));
  EXPECT_TRUE(three.empty());
  const auto expected = PolygonOf({Box(0, 0, 1, 1), Box(5, 5, 6, 6), ten});
  EXPECT_TRUE(all->BoundariesEqual(*expected));
  EXPECT_TRUE(expected->BoundariesEqual(*all));

  // Overlapping squares merge into one loop.
  std::vector<S2Polygon *> overlapping{PolygonOf({Box(0, 0, 2, 2)}).release(), PolygonOf({Box(1, 1, 3, 3)}).release(),
                                       PolygonOf({Box(2.5, 2.5, 4, 4)}).release()};
  std::unique_ptr<S2Polygon> merged(S2Polygon::UnionAll(&overlapping));
  EXPECT_EQ(1, merged->num_loops());
  EXPECT_TRUE(merged->HoldsPoint(LL(0.5, 0.5)) && merged->HoldsPoint(LL(3.5, 3.5)));
}

TEST(S2PolygonClippingTest, Simplification) {
  // A many-sided ring close to a square simplifies to about the square; tiny loops vanish.
  std::vector<S2Point> ring;
  for (int k = 0; k < 40; ++k) {
    ring.push_back(LL(0, k * 0.25));
  }
  for (int k = 0; k < 40; ++k) {
    ring.push_back(LL(k * 0.25, 10));
  }
  for (int k = 0; k < 40; ++k) {
    ring.push_back(LL(10, 10 - k * 0.25));
  }
  for (int k = 0; k < 40; ++k) {
    ring.push_back(LL(10 - k * 0.25, 0));
  }
  const auto fine = PolygonOf({ring});
  S2Polygon simple;
  simple.InitToSimplified(*fine, 0.01 * M_PI / 180);
  ASSERT_EQ(1, simple.num_loops());
  EXPECT_LE(simple.loop(0)->num_vertices(), 12);
  EXPECT_NEAR(fine->Area(), simple.Area(), 1e-3 * fine->Area());
  EXPECT_TRUE(simple.BoundariesNear(*fine, 0.02 * M_PI / 180));

  const auto tiny = PolygonOf({Box(0, 0, 1e-5, 1e-5), Box(5, 5, 5.00001, 5.00001)});
  S2Polygon collapsed;
  collapsed.InitToSimplified(*tiny, 1e-3);
  EXPECT_EQ(0, collapsed.num_loops());
}

TEST(S2PolygonClippingTest, CellUnionBorders) {
  S2Polygon none;
  none.InitToCellUnionBorder(S2CellUnion());
  EXPECT_EQ(0, none.num_loops());

  // Two cells sharing a side: one loop around both, without the shared side.
  const S2CellId id = S2CellId::FromUnitPoint(LL(10, 20)).ParentAt(8);
  const S2CellId neighbour = id.NextAtLevel();
  S2CellUnion cells;
  cells.AssignRaw({id, neighbour});
  S2Polygon border;
  border.InitToCellUnionBorder(cells);
  ASSERT_EQ(1, border.num_loops());
  EXPECT_EQ(6, border.loop(0)->num_vertices());
  EXPECT_NEAR(S2Cell(id).TrueArea() + S2Cell(neighbour).TrueArea(), border.Area(), 1e-12);
  EXPECT_TRUE(border.HoldsPoint(S2Cell(id).Center()));
  EXPECT_TRUE(border.HoldsPoint(S2Cell(neighbour).Center()));
}

}  // namespace s2polygonclipping_test
}  // namespace
}  // namespace geo
