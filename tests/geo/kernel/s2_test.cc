// Points: vector basics, the robust orientation against exact rational determinants, triangle measures, frames and
// the point hash.

#include "geo/kernel/s2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geo/kernel/rational_oracle.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/random_point.hpp"

namespace geo {
namespace {
namespace s2_test {

using testing_oracle::cpp_rational;
using testing_oracle::rational_of;
using testing_oracle::sign_of;

// Fewer samples under the sanitizers, which make the exact path many times slower.
#ifdef QM_SANITIZED
constexpr int kTriples = 100000;
constexpr int kNearTriples = 500;
constexpr size_t kTinyStride = 99;
constexpr size_t kTinyPairStride = 25;
#else
constexpr int kTriples = 1000000;
constexpr int kNearTriples = 20000;
constexpr size_t kTinyStride = 33;
constexpr size_t kTinyPairStride = 1;
#endif

// The determinant (a x b) . c in rational arithmetic.
int RationalOrientation(const S2Point &a, const S2Point &b, const S2Point &c) {
  cpp_rational ra[3], rb[3], rc[3];
  for (int i = 0; i < 3; ++i) {
    ra[i] = rational_of(a[i]);
    rb[i] = rational_of(b[i]);
    rc[i] = rational_of(c[i]);
  }
  const cpp_rational det = (ra[1] * rb[2] - ra[2] * rb[1]) * rc[0] + (ra[2] * rb[0] - ra[0] * rb[2]) * rc[1] +
                           (ra[0] * rb[1] - ra[1] * rb[0]) * rc[2];
  return sign_of(det);
}

// The orientation rules every triple obeys.
void ExpectConsistent(const S2Point &a, const S2Point &b, const S2Point &c) {
  const int s = OrientationOf(a, b, c);
  EXPECT_EQ(s, OrientationOf(b, c, a));
  EXPECT_EQ(s, OrientationOf(c, a, b));
  EXPECT_EQ(-s, OrientationOf(c, b, a));
  EXPECT_EQ(-s, OrientationOf(b, a, c));
  EXPECT_EQ(-s, OrientationOf(a, c, b));
  EXPECT_EQ(a == b || b == c || c == a, s == 0);
}

TEST(S2PointTest, VectorBasics) {
  const S2Point x(1, 0, 0);
  EXPECT_EQ(S2Point(1, 0, 0).CrossProd(S2Point(0.012, 0.0053, 1)).Normalized(), OrthogonalUnit(x));
  const S2Point u = StableCrossProduct(x, x);
  EXPECT_EQ(OrthogonalUnit(x), u);
  EXPECT_TRUE(HasUnitLength(u));
  EXPECT_EQ(S2Point(0, 0, 0), S2Point(0, 0, 0).Normalized());
  EXPECT_TRUE(HasUnitLength(S2Point(1 + 4e-16, 0, 0)));
  EXPECT_FALSE(HasUnitLength(S2Point(1 + 1e-15, 0, 0)));
  EXPECT_TRUE(std::signbit((-S2Point(0, 1, 2)).x()));
  EXPECT_EQ(2, S2Point(1, -1, 1).LargestAbsComponent());
  EXPECT_EQ(1, S2Point(1, -2, 1).LargestAbsComponent());
  EXPECT_EQ(0, S2Point(-3, -2, 1).LargestAbsComponent());
  EXPECT_TRUE(S2Point(0, 5, 5) < S2Point(1, 0, 0));
  EXPECT_TRUE(S2Point(1, 0, 1) > S2Point(1, 0, 0));
  EXPECT_FALSE(S2Point(NAN, 0, 0) == S2Point(NAN, 0, 0));
  EXPECT_DOUBLE_EQ(M_PI_2, AngleBetween(x, S2Point(0, 3, 0)));
  EXPECT_TRUE(PointsNearlyEqual(x, S2Point(1, 1e-10, 0).Normalized(), 1e-9));
  // Nearby points keep an accurate normal.
  const S2Point a(1, 0, 0);
  const S2Point b = S2Point(1, 1e-300, 0);
  EXPECT_GT(StableCrossProduct(a, b).z(), 0);
}

TEST(S2PointTest, OrientationEdgeCases) {
  const S2Point a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
  EXPECT_EQ(1, OrientationOf(a, b, c));
  EXPECT_EQ(-1, OrientationOf(a, c, b));
  EXPECT_EQ(0, OrientationOf(a, a, b));
  EXPECT_EQ(0, OrientationOf(a, b, a));
  // Exactly collinear triples get a nonzero sign that obeys the rules.
  const S2Point exactly_collinear[][3] = {
      {a, b, -a},
      {a, -a, b},
      {S2Point(1, 0, 0), S2Point(0.6, 0.8, 0), S2Point(-0.6, 0.8, 0)},
      {S2Point(0, 0, 1), S2Point(0, 0, -1), S2Point(0, 1, 0)},
      {S2Point(0, 0, 1), S2Point(0, 0, -1), S2Point(0, -1, 0)},
      {-a, S2Point(-1, 0, 0), b},
      {S2Point(0, 0, 0), a, b},
  };
  for (const auto &t : exactly_collinear) {
    SCOPED_TRACE(testing::Message() << t[0] << t[1] << t[2]);
    EXPECT_EQ(0, RationalOrientation(t[0], t[1], t[2]));
    ExpectConsistent(t[0], t[1], t[2]);
  }
  // Quick test: no tolerance.
  EXPECT_TRUE(IsCounterClockwiseQuick(a, b, c));
  EXPECT_FALSE(IsCounterClockwiseQuick(a, b, -a));
}

TEST(S2PointTest, OrientationAgainstRationalsNearGreatCircles) {
  std::mt19937_64 random(4605);
  int decided_exactly = 0;
  for (int i = 0; i < kNearTriples; ++i) {
    const S2Point a = RandomPoint(random);
    const S2Point b = RandomPoint(random);
    const double t = std::uniform_real_distribution<double>(-2, 2)(random);
    S2Point c = (a + t * b).Normalized();
    // Moved by one ulp in one component, or not at all.
    const int k = static_cast<int>(random() % 4);
    if (k < 3) {
      c[k] = std::nextafter(c[k], (random() & 1) ? 2.0 : -2.0);
    }
    SCOPED_TRACE(testing::Message() << std::hexfloat << a << b << c);
    const int exact = RationalOrientation(a, b, c);
    const int sign = OrientationOf(a, b, c);
    if (exact != 0) {
      ASSERT_EQ(exact, sign);
    }
    decided_exactly += std::fabs(a.CrossProd(b).DotProd(c)) <= 8e-16;
    ExpectConsistent(a, b, c);
  }
  // The triples are close enough to their great circles to need the exact path.
  EXPECT_GT(decided_exactly, kNearTriples / 2);
}

TEST(S2PointTest, OrientationRulesOnRandomTriples) {
  std::mt19937_64 random(4606);
  for (int i = 0; i < kTriples; ++i) {
    const S2Point a = RandomPoint(random);
    const S2Point b = RandomPoint(random);
    const S2Point c = RandomPoint(random);
    const int s = OrientationOf(a, b, c);
    if (s != OrientationOf(b, c, a) || s != -OrientationOf(c, b, a) || s == 0) {
      FAIL() << std::hexfloat << a << b << c;
    }
  }
}

TEST(S2PointTest, ExactDeterminantStaysSmallForUserCoordinates) {
  // The tiniest positions a user can give: subnormal-sized components of points of unit length.
  const double tiny[] = {1e-300, 5e-324, 1e-310, -4.9e-324, 2.2250738585072014e-308};
  std::vector<S2Point> points;
  for (double lat : tiny) {
    for (double lng : tiny) {
      points.push_back(S2LatLngPoint(lat, lng).ToUnitPoint());
      points.push_back(S2LatLngPoint(lat, M_PI_2 - lng).ToUnitPoint());
      points.push_back(S2Point(1, lat, lng));
      points.push_back(S2Point(lat, lng, -1));
    }
  }
  int largest = 0;
  int n = 0;
  for (const S2Point &a : points) {
    for (size_t m = 0; m < points.size(); m += kTinyPairStride) {
      const S2Point &b = points[m];
      for (size_t k = 0; k < points.size(); k += kTinyStride) {
        const S2Point &c = points[k];
        const ExactFloat det = ExactDeterminant(a, b, c);
        largest = std::max(largest, det.precision());
        if (++n % 16 == 0) {
          EXPECT_EQ(RationalOrientation(a, b, c), det.signum());
        }
        ExpectConsistent(a, b, c);
      }
    }
  }
  // Three factors of at most 53 bits, aligned over an exponent range of at most 3 x 1074 below 1.
  EXPECT_LE(largest, 3 * 1074 + 3 * 53 + 4);
  EXPECT_GT(largest, 1000);
}

TEST(S2PointTest, OrderedAround) {
  const S2Point o(0, 0, 1);
  const S2Point a(1, 0, 0), b(0, 1, 0), c(-1, 0, 0);
  EXPECT_TRUE(IsOrderedAround(a, b, c, o));
  EXPECT_FALSE(IsOrderedAround(c, b, a, o));
  EXPECT_TRUE(IsOrderedAround(a, a, c, o));
  EXPECT_TRUE(IsOrderedAround(a, c, c, o));
  EXPECT_FALSE(IsOrderedAround(a, b, a, o));
}

TEST(S2PointTest, TriangleMeasures) {
  const S2Point a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
  // The octant: a quarter of a hemisphere.
  EXPECT_NEAR(M_PI_2, TriangleArea(a, b, c), 1e-15);
  EXPECT_NEAR(M_PI_2, GirardTriangleArea(a, b, c), 1e-15);
  EXPECT_NEAR(-M_PI_2, SignedTriangleArea(a, c, b), 1e-15);
  EXPECT_NEAR(M_PI_2, VertexAngle(a, b, c), 1e-15);
  EXPECT_NEAR(M_PI_2, TurningAngle(a, b, c), 1e-15);
  EXPECT_NEAR(-M_PI_2, TurningAngle(c, b, a), 1e-15);
  EXPECT_EQ(0, TriangleArea(a, a, b));
  // A thin triangle of known area: a sliver along the equator, under great-circle sides through the apex.
  const S2Point p = S2LatLngPoint(0, 0).ToUnitPoint();
  const S2Point q = S2LatLngPoint(0, 1).ToUnitPoint();
  const S2Point r = S2LatLngPoint(1e-9, 0.5).ToUnitPoint();
  EXPECT_NEAR(2e-9 * (1 - std::cos(0.5)) / std::sin(0.5), TriangleArea(p, q, r), 1e-15);
  // Triangles on one great circle, up to the rounding of their points, have no area: three points of the equator,
  // and a spike's sliver whose long side runs over the pole.
  const struct {
    S2LatLngPoint a, b, c;
  } flat[] = {
      {S2LatLngPoint::FromDegrees(0, -180), S2LatLngPoint::FromDegrees(0, 0.703125),
       S2LatLngPoint::FromDegrees(0, 22.587890625)},
      {S2LatLngPoint::FromDegrees(11.25, -180), S2LatLngPoint::FromDegrees(0.02197265625, 0),
       S2LatLngPoint::FromDegrees(4098 * 90.0 / 32768, 0)},
  };
  for (const auto &t : flat) {
    EXPECT_NEAR(0, TriangleArea(t.a.ToUnitPoint(), t.b.ToUnitPoint(), t.c.ToUnitPoint()), 1e-15);
  }
  // The centroid of the octant: pi/4 along each axis, scaled by nothing else.
  const S2Point centroid = TriangleCentroid(a, b, c);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(M_PI / 4, centroid[i], 1e-15);
  }
  EXPECT_EQ((c + (b + a)) * 0.3333333333333333, FlatCentroid(a, b, c));
}

TEST(S2PointTest, Frames) {
  std::mt19937_64 random(4607);
  for (int i = 0; i < 100; ++i) {
    const S2Point z = RandomPoint(random);
    const S2FrameMatrix m = FrameFor(z);
    EXPECT_EQ(z, FrameColumn(m, 2));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(1, FrameColumn(m, k).Norm2(), 1e-15);
      EXPECT_NEAR(0, FrameColumn(m, k).DotProd(FrameColumn(m, (k + 1) % 3)), 1e-15);
    }
    EXPECT_GT(FrameColumn(m, 0).CrossProd(FrameColumn(m, 1)).DotProd(z), 0);
    const S2Point p = RandomPoint(random);
    const S2Point q = IntoFrame(m, p);
    EXPECT_NEAR(p.DotProd(z), q[2], 1e-15);
    EXPECT_TRUE(PointsNearlyEqual(p, OutOfFrame(m, q), 1e-15));
  }
}

TEST(S2PointTest, HashOfEqualPointsIsEqual) {
  EXPECT_EQ(PointHash(S2Point(0, 0, 0)), PointHash(S2Point(-0.0, 0, -0.0)));
  EXPECT_EQ(PointHash(S2Point(0.1, 0.2, 0.3)), PointHash(S2Point(0.1, 0.2, 0.3)));
  EXPECT_NE(PointHash(S2Point(0.1, 0.2, 0.3)), PointHash(S2Point(0.3, 0.2, 0.1)));
}

}  // namespace s2_test
}  // namespace
}  // namespace geo
