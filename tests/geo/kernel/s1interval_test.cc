// Angles, arc intervals and the per-level metrics.

#include "geo/kernel/s1interval.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "geo/kernel/s1angle.hpp"
#include "geo/kernel/s2metrics.hpp"

namespace geo {
namespace {
namespace s1interval_test {

const S2ArcInterval kEmpty = S2ArcInterval::EmptyArc();
const S2ArcInterval kFull = S2ArcInterval::FullArc();

S2ArcInterval I(double lo, double hi) { return S2ArcInterval::FromEnds(lo, hi); }

std::string text(S2Angle a) {
  std::ostringstream out;
  out << a;
  return out.str();
}

TEST(S2AngleTest, NormalisesAndPrints) {
  EXPECT_DOUBLE_EQ(-M_PI_2, S2Angle(3 * M_PI_2).Normalized().radians());
  // Folding keeps pi and turns -pi into it, so a normalised angle has one value at the seam.
  EXPECT_EQ(M_PI, S2Angle(-M_PI).Normalized().radians());
  EXPECT_EQ(M_PI, S2Angle(M_PI).Normalized().radians());
  EXPECT_EQ("-90.0000000", text(S2Angle(-M_PI_2)));
  EXPECT_EQ("180.0000000", text(S2Angle(M_PI)));
  // Too long for the buffer: the stream's own format.
  EXPECT_EQ("5.72958e+14", text(S2Angle(1e13)));
  // The second vector has length 2: the angle must not depend on length.
  EXPECT_DOUBLE_EQ(M_PI_2, S2Angle::AngleOfPoints(S2Point(1, 0, 0), S2Point(0, 0, 2)).radians());
}

TEST(S2ArcIntervalTest, Encodings) {
  struct ends_case_t {
    double lo;
    double hi;
    double want_lo;
    double want_hi;
  };
  // An end of -pi is stored as pi unless the other end is pi. So (-pi, 0) becomes (pi, 0), while
  // (-pi, pi) stays full and (pi, -pi) stays empty.
  const ends_case_t ends[] = {
      {-M_PI, 0, M_PI, 0},        {-M_PI, M_PI, -M_PI, M_PI}, {M_PI, -M_PI, M_PI, -M_PI},
      {-M_PI, -M_PI, M_PI, M_PI}, {0, -M_PI, 0, M_PI},        {1, 2, 1, 2},
  };
  for (const ends_case_t &c : ends) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
    const S2ArcInterval i = I(c.lo, c.hi);
    EXPECT_EQ(c.want_lo, i.lo());
    EXPECT_EQ(c.want_hi, i.hi());
  }
  EXPECT_TRUE(I(-M_PI, 0).IsWrapped());
  EXPECT_TRUE(I(-M_PI, 0).ContainsAngle(-M_PI));
  EXPECT_TRUE(I(-M_PI, 0).ContainsAngle(-1));
  EXPECT_TRUE(I(-M_PI, M_PI).IsFullArc());
  EXPECT_TRUE(I(M_PI, -M_PI).IsEmptyArc());
  EXPECT_TRUE(kEmpty.IsWrapped());
  EXPECT_TRUE(I(M_PI, M_PI).ContainsAngle(-M_PI));
  // The variant without folding compares the raw value, so a caller must turn -pi into pi first.
  EXPECT_FALSE(I(M_PI, M_PI).ContainsAngleNoFold(-M_PI));
  EXPECT_EQ(-1, kEmpty.ArcLength());
  EXPECT_EQ(2 * M_PI, kFull.ArcLength());
  // The ends differ by -3 - 3 = -6; adding a full turn gives about 0.283.
  EXPECT_DOUBLE_EQ(2 * M_PI - 6, I(3, -3).ArcLength());
}

TEST(S2ArcIntervalTest, Operations) {
  EXPECT_EQ(I(3, -3), S2ArcInterval::SpanOfPair(3, -3));
  EXPECT_EQ(I(3, -3), S2ArcInterval::SpanOfPair(-3, 3));
  EXPECT_EQ(I(1, 2), S2ArcInterval::SpanOfPair(2, 1));
  // The gap across pi is 2 pi - 6.2, about 0.083, and 0.1 on each side more than closes it.
  EXPECT_TRUE(I(-3.1, 3.1).Widened(0.1).IsFullArc());
  EXPECT_TRUE(kEmpty.Widened(1).IsEmptyArc());
  EXPECT_EQ(I(0.5, 2.5), I(1, 2).Widened(0.5));
  EXPECT_EQ(I(3 - (M_PI - 3), M_PI), I(3, 3).Widened(M_PI - 3));
  // A closed arc can't leave out one point, so the complement of a point is full. Taking the
  // complement twice therefore gives empty, not the point.
  EXPECT_TRUE(I(1, 1).Opposite().IsFullArc());
  EXPECT_TRUE(kFull.Opposite().IsEmptyArc());
  EXPECT_TRUE(kEmpty.Opposite().IsFullArc());
  EXPECT_EQ(M_PI, I(1, 2).DirectedHausdorffTo(kEmpty));
  EXPECT_EQ(0, kEmpty.DirectedHausdorffTo(I(1, 2)));
  EXPECT_DOUBLE_EQ(1, I(0, 2).DirectedHausdorffTo(I(0, 1)));
  EXPECT_DOUBLE_EQ(M_PI, I(-M_PI_2, M_PI_2).DirectedHausdorffTo(I(M_PI, M_PI)));
  EXPECT_DOUBLE_EQ(1.5, I(0, 2).Midpoint() + 0.5);
  // The plain mean of 3 and -3 is 0, on the far side of the circle; a wrapped arc needs its
  // midpoint turned by pi.
  EXPECT_DOUBLE_EQ(M_PI, I(3, -3).Midpoint());
  EXPECT_DOUBLE_EQ(-M_PI + 1, I(1, 1).OppositeMidpoint());

  struct pair_case_t {
    S2ArcInterval x;
    S2ArcInterval y;
    bool contains;
    bool interior_contains;
    bool intersects;
    bool interior_intersects;
    S2ArcInterval union_with;
    S2ArcInterval intersection;
  };
  // Every arc contains the empty one, and arcs that share only an end intersect without their
  // interiors doing so. A union bridges the smaller gap: between [-2, -1] and [2, 3] the gaps are
  // 3 and about 1.28, so the result runs from 2 through pi to -1.
  const pair_case_t pairs[] = {
      {I(0, 2), I(1, 3), false, false, true, true, I(0, 3), I(1, 2)},
      {I(0, 3), I(1, 2), true, true, true, true, I(0, 3), I(1, 2)},
      {I(0, 1), I(2, 3), false, false, false, false, I(0, 3), kEmpty},
      {I(0, 1), I(1, 2), false, false, true, false, I(0, 2), I(1, 1)},
      {I(3, -3), I(-3.1, 3.1), false, false, true, true, kFull, I(3, -3)},  // two pieces: the shorter
      {I(2, -2), I(3, -3), true, true, true, true, I(2, -2), I(3, -3)},
      {kFull, I(3, -3), true, true, true, true, kFull, I(3, -3)},
      {kEmpty, I(1, 2), false, false, false, false, I(1, 2), kEmpty},
      {I(1, 2), kEmpty, true, true, false, false, I(1, 2), kEmpty},
      {I(-2, -1), I(2, 3), false, false, false, false, I(2, -1), kEmpty},
  };
  for (const pair_case_t &c : pairs) {
    SCOPED_TRACE(testing::Message() << c.x << " with " << c.y);
    EXPECT_EQ(c.contains, c.x.ContainsArc(c.y));
    EXPECT_EQ(c.interior_contains, c.x.InteriorContainsArc(c.y));
    EXPECT_EQ(c.intersects, c.x.IntersectsArc(c.y));
    EXPECT_EQ(c.intersects, c.y.IntersectsArc(c.x));
    EXPECT_EQ(c.interior_intersects, c.x.InteriorIntersectsArc(c.y));
    EXPECT_TRUE(c.union_with.NearlyEquals(c.x.UnionWith(c.y), 1e-15)) << c.x.UnionWith(c.y);
    EXPECT_TRUE(c.intersection.NearlyEquals(c.x.IntersectionWith(c.y), 1e-15)) << c.x.IntersectionWith(c.y);
    EXPECT_TRUE(c.x.UnionWith(c.y).ContainsArc(c.x));
    EXPECT_TRUE(c.x.UnionWith(c.y).ContainsArc(c.y));
  }
}

TEST(S2ArcIntervalTest, ExtendToAngle) {
  // One interval grows through these steps, so each expected value builds on the one before.
  S2ArcInterval i = kEmpty;
  i.ExtendToAngle(-M_PI);
  EXPECT_EQ(I(M_PI, M_PI), i);
  i.ExtendToAngle(0);
  EXPECT_EQ(I(M_PI, 0), i);  // a tie moves hi
  i.ExtendToAngle(-2);
  EXPECT_EQ(I(M_PI, 0), i);
  i.ExtendToAngle(1);
  EXPECT_EQ(I(M_PI, 1), i);
  // 3 is about 0.14 from lo at pi but 2 from hi at 1, so lo moves.
  i.ExtendToAngle(3);
  EXPECT_EQ(I(3, 1), i);
  // Never full by adding single angles.
  S2ArcInterval j = I(0, 2 * M_PI - 4);
  j.ExtendToAngle(-3.99);
  EXPECT_FALSE(j.IsFullArc());
}

TEST(S2LevelMetricTest, Levels) {
  EXPECT_NEAR(0.9428090415820634, kMinWidth.derivative(), 1e-15);
  EXPECT_EQ(2 * M_SQRT2 / 3, kMinWidth.derivative());
  EXPECT_NEAR(2.0943951023931953, kAvgArea.derivative(), 1e-15);
  EXPECT_EQ(30, kMinWidth.DeepestLevelAtLeast(0));
  // Even level 0 is only about 0.943 wide, so no level qualifies and the answer stops at 0.
  EXPECT_EQ(0, kMinWidth.DeepestLevelAtLeast(1.5));
  for (int level = 0; level <= 30; ++level) {
    const double value = kMinWidth.ValueAtLevel(level);
    EXPECT_EQ(std::ldexp(kMinWidth.derivative(), -level), value);
    EXPECT_EQ(level, kMinWidth.DeepestLevelAtLeast(value));
    // Three quarters of a width lies above the next level's half, so the level must not change.
    EXPECT_EQ(level, kMinWidth.DeepestLevelAtLeast(value * 0.75));
    EXPECT_EQ(level, kAvgArea.DeepestLevelAtLeast(kAvgArea.ValueAtLevel(level)));
  }
  EXPECT_EQ(30, kMinWidth.DeepestLevelAtLeast(1e-300));
}

}  // namespace s1interval_test
}  // namespace
}  // namespace geo
