// Edge utilities: crossings (against the strict double test and along chains), crossing points, distances, points
// along edges, nearness of edges and wedges.

#include "geo/kernel/s2edgeutil.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/random_point.hpp"

namespace geo {
namespace {
namespace s2edgeutil_test {

S2Point LL(double lat_degrees, double lng_degrees) {
  return S2LatLngPoint::FromDegrees(lat_degrees, lng_degrees).ToUnitPoint();
}

TEST(S2EdgeUtilTest, CrossingEdgeCases) {
  const S2Point a = LL(0, 0), b = LL(0, 10), c = LL(-5, 5), d = LL(5, 5), e = LL(10, 10);
  struct crossing_case_t {
    S2Point a, b, c, d;
    int classify;
    bool including_vertices;
    bool strictly;
  };
  const crossing_case_t cases[] = {
      {a, b, c, d, 1, true, true},                      // interior crossing
      {c, d, a, b, 1, true, true},                      // whichever edge is AB
      {a, b, b, e, 0, false, false},                    // one shared vertex, no crossing at it
      {a, b, a, b, 0, true, false},                     // the edge against itself: the vertex rule counts it
      {a, b, LL(1, 5), d, -1, false, false},            // same side
      {a, a, c, d, 0, false, false},                    // a degenerate AB
      {a, b, LL(-5, 20), LL(5, 20), -1, false, false},  // crossing the great circle beyond B
  };
  for (const crossing_case_t &t : cases) {
    SCOPED_TRACE(testing::Message() << t.a << t.b << t.c << t.d);
    EXPECT_EQ(t.classify, ClassifyEdgeCrossing(t.a, t.b, t.c, t.d));
    EXPECT_EQ(t.including_vertices, EdgesCrossIncludingVertices(t.a, t.b, t.c, t.d));
    EXPECT_EQ(t.strictly, EdgesCrossStrictly(t.a, t.b, t.c, t.d));
  }
  // A vertex exactly on AB's great circle (all on the equator) but no shared vertex: the symbolic side decides.
  const S2Point on_circle = S2Point(0.99, 0.1, 0).Normalized();
  EXPECT_NE(0, ClassifyEdgeCrossing(a, b, on_circle, d));
  EXPECT_FALSE(EdgesCrossStrictly(a, b, on_circle, d));
  EXPECT_FALSE(VertexCrossing(a, a, c, d));
  EXPECT_FALSE(VertexCrossing(a, b, c, d));
}

TEST(S2EdgeUtilTest, ChainsAgreeWithFreshTestsAndStrictDoubles) {
  std::mt19937_64 random(4620);
  for (int n = 0; n < 200; ++n) {
    const S2Point a = RandomPoint(random), b = RandomPoint(random);
    std::vector<S2Point> chain;
    for (int k = 0; k < 20; ++k) {
      chain.push_back(RandomPoint(random));
    }
    S2ChainCrossingTester tester(a, b, chain[0]);
    S2ChainCrossingTester including(a, b, chain[0]);
    for (size_t k = 1; k < chain.size(); ++k) {
      const int r = tester.ClassifyCrossing(chain[k]);
      EXPECT_EQ(ClassifyEdgeCrossing(a, b, chain[k - 1], chain[k]), r);
      EXPECT_EQ(EdgesCrossStrictly(a, b, chain[k - 1], chain[k]), r > 0);
      EXPECT_EQ(r, ClassifyEdgeCrossing(chain[k - 1], chain[k], a, b));
      EXPECT_EQ(r > 0, including.CrossesIncludingVertices(chain[k]));
      if (r > 0) {
        const S2Point x = EdgeCrossingPoint(a, b, chain[k - 1], chain[k]);
        EXPECT_LT(DistanceToEdge(x, a, b).radians(), 1e-15);
        EXPECT_LT(DistanceToEdge(x, chain[k - 1], chain[k]).radians(), 1e-15);
      }
    }
    tester.MoveTo(chain[3]);
    EXPECT_EQ(ClassifyEdgeCrossing(a, b, chain[3], chain[7]), tester.ClassifyCrossing(chain[7]));
  }
}

TEST(S2EdgeUtilTest, Measures) {
  // Near the north pole the crossing point is there, not at its antipode.
  const S2Point x = EdgeCrossingPoint(LL(89, 0), LL(89, 180), LL(89, 90), LL(89, -90));
  EXPECT_GT(x.z(), 0.99);
  const S2Point a = LL(0, 0), b = LL(0, 90);
  EXPECT_EQ(b, NearestPointOnEdge(LL(0, 120), a, b));
  EXPECT_EQ(a, NearestPointOnEdge(LL(0, -135), a, b));  // equidistant from both ends
  EXPECT_TRUE(PointsNearlyEqual(LL(0, 45), NearestPointOnEdge(LL(30, 45), a, b), 1e-15));
  EXPECT_EQ(0, DistanceToEdge(a, a, b).radians());
  EXPECT_DOUBLE_EQ(M_PI_2, DistanceToEdge(S2Point(0, 0, 1), a, b).radians());
  EXPECT_NEAR(M_PI / 6, DistanceToEdge(LL(30, 45), a, b).radians(), 1e-15);
  EXPECT_NEAR(M_PI / 4, DistanceToEdge(LL(0, 135), a, b).radians(), 1e-15);
  EXPECT_EQ(0, EdgePositionFraction(a, a, b));
  EXPECT_EQ(1, EdgePositionFraction(b, a, b));
  EXPECT_DOUBLE_EQ(0.25, EdgePositionFraction(LL(0, 22.5), a, b));
  const S2Point c = LL(12.3, 45.6), d = LL(-7.8, 9.1);
  EXPECT_EQ(c, PointAlongEdge(0, c, d));
  EXPECT_EQ(d, PointAlongEdge(1, c, d));
  EXPECT_TRUE(PointsNearlyEqual(LL(0, 30), PointAlongEdge(1.0 / 3, a, b), 1e-15));
  EXPECT_TRUE(PointsNearlyEqual(LL(0, 120), PointAtAngleAlongEdge(S2Angle(2 * M_PI / 3), a, b), 1e-15));
  // Identical endpoints: the point itself, never NaN.
  EXPECT_EQ(c, PointAtAngleAlongEdge(S2Angle(0.5), c, c));
  EXPECT_EQ(c, PointAlongEdge(0.5, c, c));
}

TEST(S2EdgeUtilTest, EdgesNearEdges) {
  const S2Point a = LL(0, 0), b = LL(0, 10);
  for (double tolerance : {0.0, 1e-10, 0.1}) {
    EXPECT_TRUE(EdgeWithinToleranceOfEdge(a, b, a, b, S2Angle(tolerance)));
    EXPECT_TRUE(EdgeWithinToleranceOfEdge(a, b, b, a, S2Angle(tolerance)));
  }
  const double one_degree = M_PI / 180;
  EXPECT_TRUE(EdgeWithinToleranceOfEdge(a, b, LL(0.5, 1), LL(0.5, 9), S2Angle(one_degree)));
  EXPECT_FALSE(EdgeWithinToleranceOfEdge(a, b, LL(0.5, 1), LL(2, 9), S2Angle(one_degree)));
  // Ends near A but the middle of B farther from it (0.707 degrees).
  EXPECT_TRUE(EdgeWithinToleranceOfEdge(LL(0, 0), LL(0, 90), LL(0.5, 0), LL(0.5, 90), S2Angle(one_degree)));
  EXPECT_FALSE(EdgeWithinToleranceOfEdge(LL(0, 0), LL(0, 90), LL(0.5, 0), LL(0.5, 90), S2Angle(0.6 * one_degree)));
  EXPECT_FALSE(EdgeWithinToleranceOfEdge(a, b, LL(0, 11), LL(0, 12), S2Angle(one_degree / 2)));
}

TEST(S2EdgeUtilTest, Wedges) {
  const S2Point v = S2Point(0, 0, 1);
  // Wedges around the pole, by the longitudes of their ends: (a0, a2) spans from a2 counter-clockwise to a0.
  const auto at = [](double lng) { return LL(80, lng); };
  struct wedge_case_t {
    double a0, a2, b0, b2;
    S2WedgeComparison result;
    bool contains;
    bool meets;
  };
  const wedge_case_t cases[] = {
      {90, 0, 90, 0, WEDGES_EQUAL, true, true},
      {90, 0, 60, 30, WEDGE_A_CONTAINS_B, true, true},
      {60, 30, 90, 0, WEDGE_B_CONTAINS_A, false, true},
      {90, 0, 120, 30, WEDGES_OVERLAP, false, true},
      {90, 0, 180, 120, WEDGES_DISJOINT, false, false},
      {60, 0, 90, 0, WEDGE_B_CONTAINS_A, false, true},  // shared a2, b0 beyond a0
  };
  for (const wedge_case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a0 << " " << c.a2 << " " << c.b0 << " " << c.b2);
    EXPECT_EQ(c.result, CompareWedges(at(c.a0), v, at(c.a2), at(c.b0), at(c.b2)));
    EXPECT_EQ(c.contains, WedgeContainsWedge(at(c.a0), v, at(c.a2), at(c.b0), at(c.b2)));
    EXPECT_EQ(c.meets, WedgeMeetsWedge(at(c.a0), v, at(c.a2), at(c.b0), at(c.b2)));
  }
}

}  // namespace s2edgeutil_test
}  // namespace
}  // namespace geo
