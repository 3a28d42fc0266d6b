// Latitude-longitude rectangles: the edge cases, the byte record with every truncation, the exact cell test and
// distances against sampled points, and the chain bound.

#include "geo/kernel/s2latlngrect.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {
namespace s2latlngrect_test {

// Tests rectangles of latitude and longitude, in radians, built mostly by this helper, where a low
// longitude above the high one makes a rectangle across the 180 degree meridian. Fixed cases pin
// down empty, full, wrapped and touching rectangles, and a second test the byte record. The
// randomised test draws points from a rectangle and uses them as witnesses: its cap must hold
// them, a cell holding one must be reported as met, and no distance may exceed the distance to
// one. The last test feeds vertices to an accumulator and checks the bound of the edges between
// them.
S2LatLngRect Rect(double lat_lo, double lat_hi, double lng_lo, double lng_hi) {
  return S2LatLngRect(S2RealInterval(lat_lo, lat_hi), S2ArcInterval::FromEnds(lng_lo, lng_hi));
}

// Uniform in latitude and longitude, not in area. The remainder brings longitudes that run past pi
// back into range: for 3 to -3 the arc is about 0.283 long, and a draw of 3.2 becomes about
// -3.083. The rectangle must not be empty.
S2LatLngPoint RandomPointOf(std::mt19937_64 &random, const S2LatLngRect &r) {
  std::uniform_real_distribution<double> u(0, 1);
  const double lat = r.lat().lo() + u(random) * r.lat().Length();
  return S2LatLngPoint(lat, std::remainder(r.lng().lo() + u(random) * r.lng().ArcLength(), 2 * M_PI));
}

TEST(S2LatLngRectTest, EdgeCases) {
  // -pi and pi name the same meridian; it is stored as pi, yet a point given with -pi must still
  // be found.
  const S2LatLngRect at_minus_pi = S2LatLngRect::RectOfPoint(S2LatLngPoint(0, -M_PI));
  EXPECT_EQ(M_PI, at_minus_pi.lng().lo());
  EXPECT_EQ(M_PI, at_minus_pi.lng().hi());
  EXPECT_TRUE(at_minus_pi.ContainsLatLngPoint(S2LatLngPoint(0, -M_PI)));

  const S2LatLngRect empty = S2LatLngRect::EmptyLatLngRect();
  const S2LatLngRect some = Rect(0.1, 0.2, 0.3, 0.4);
  EXPECT_EQ(0, empty.SurfaceArea());
  EXPECT_TRUE(empty.IsEmptyRect());
  EXPECT_TRUE(empty.IsValidRect());
  EXPECT_EQ(some, empty.UnionWith(some));
  EXPECT_FALSE(empty.IntersectsRect(some));
  EXPECT_FALSE(some.IntersectsRect(empty));
  // The distance is directed: an empty rectangle has no point that could be far from anything,
  // giving 0, whereas from a rectangle with points to an empty one it is pi, the largest angle on
  // the sphere.
  EXPECT_EQ(0, empty.DirectedHausdorffTo(some).radians());
  EXPECT_EQ(M_PI, some.DirectedHausdorffTo(empty).radians());

  const S2LatLngRect full = S2LatLngRect::FullLatLngRect();
  EXPECT_TRUE(full.IsFullRect());
  EXPECT_DOUBLE_EQ(4 * M_PI, full.SurfaceArea());
  EXPECT_TRUE(full.CoveringCap().IsFullCap());

  // Runs from 3 up through pi to -3, so its width is 2 pi - 6, about 0.283, and longitude 0 is
  // outside.
  const S2LatLngRect wrapped = Rect(-0.5, 0.5, 3, -3);
  EXPECT_TRUE(wrapped.ContainsLatLngPoint(S2LatLngPoint(0, M_PI)));
  EXPECT_TRUE(wrapped.ContainsLatLngPoint(S2LatLngPoint(0, -3.1)));
  EXPECT_FALSE(wrapped.ContainsLatLngPoint(S2LatLngPoint(0, 0)));
  EXPECT_DOUBLE_EQ(2 * M_PI - 6, wrapped.Extent().lng());

  // The upper latitude would become pi/2 + 0.09 and is cut off at the pole.
  EXPECT_EQ(M_PI_2, Rect(0, M_PI_2 - 0.01, 0, 1).Widened(S2LatLngPoint(0.1, 0.1)).lat().hi());
  // Closed intervals that only touch meet in a single latitude.
  EXPECT_EQ(S2RealInterval(0.5, 0.5), Rect(0, 0.5, 0, 1).IntersectionWith(Rect(0.5, 1, 0.5, 2)).lat());
  // The longitudes overlap fully, but with no common latitude both intervals must turn empty,
  // latitude as [1, 0] and longitude as [pi, -pi].
  const S2LatLngRect disjoint = Rect(0, 0.5, 0, 1).IntersectionWith(Rect(0.6, 1, 0, 1));
  EXPECT_EQ(1, disjoint.lat().lo());
  EXPECT_EQ(0, disjoint.lat().hi());
  EXPECT_EQ(M_PI, disjoint.lng().lo());
  EXPECT_EQ(-M_PI, disjoint.lng().hi());

  std::ostringstream out;
  out << some;
  EXPECT_EQ("[Lo[5.7295780, 17.1887339], Hi[11.4591559, 22.9183118]]", out.str());

  // Corners, containment and growth.
  EXPECT_EQ(S2LatLngPoint(0.1, 0.4), some.Corner(1));
  EXPECT_EQ(S2LatLngPoint(0.2, 0.3), some.Corner(3));
  // Shares the sides at latitude 0.2 and longitude 0.3, so it is contained but not in the
  // interior.
  EXPECT_TRUE(some.ContainsRect(Rect(0.15, 0.2, 0.3, 0.35)));
  EXPECT_FALSE(some.InteriorContainsRect(Rect(0.15, 0.2, 0.3, 0.35)));
  EXPECT_TRUE(some.InteriorContainsLatLngPoint(S2LatLngPoint(0.15, 0.35)));
  EXPECT_FALSE(some.InteriorContainsLatLngPoint(S2LatLngPoint(0.1, 0.35)));
  // The two rectangles have only the corner (0.2, 0.4) in common, which counts as meeting but not
  // as meeting the interior.
  EXPECT_TRUE(some.IntersectsRect(Rect(0.2, 0.3, 0.4, 0.5)));
  EXPECT_FALSE(some.InteriorIntersectsRect(Rect(0.2, 0.3, 0.4, 0.5)));
  S2LatLngRect grown = empty;
  grown.ExtendToLatLng(S2LatLngPoint(0.1, 0.3));
  grown.ExtendToLatLng(S2LatLngPoint(0.2, 0.4));
  EXPECT_EQ(some, grown);
  EXPECT_EQ(some, S2LatLngRect::RectOfTwoPoints(S2LatLngPoint(0.2, 0.4), S2LatLngPoint(0.1, 0.3)));
  EXPECT_TRUE(
      some.NearlyEquals(S2LatLngRect::RectAroundCenter(S2LatLngPoint(0.15, 0.35), S2LatLngPoint(0.1, 0.1)), 1e-15));
  EXPECT_TRUE(Rect(0, 1, 0, 1).IsValidRect());
  // Latitudes 2 to 3 lie beyond the pole. The next rectangle is invalid for another reason: its
  // latitude is empty and its longitude is not, and the two must be empty together.
  EXPECT_FALSE(Rect(2, 3, 0, 1).IsValidRect());
  EXPECT_FALSE(Rect(1, 0, 0, 1).IsValidRect());

  // Distances.
  EXPECT_NEAR(0.1, some.DistanceToLatLng(S2LatLngPoint(0.3, 0.35)).radians(), 1e-15);
  EXPECT_EQ(0, some.DistanceToLatLng(S2LatLngPoint(0.15, 0.35)).radians());
  EXPECT_NEAR(0.1, Rect(-0.1, 0.1, 0, 1).DistanceToLatLng(S2LatLngPoint(0, 1.1)).radians(), 1e-15);
  EXPECT_NEAR(0.3, some.DistanceToRect(Rect(0.5, 0.6, 0, 1)).radians(), 1e-15);
  // Across a longitude gap the nearest points are the corners farthest from the equator.
  EXPECT_NEAR(AngleBetween(S2LatLngPoint(0.1, 1).ToUnitPoint(), S2LatLngPoint(0.1, 1.1).ToUnitPoint()),
              Rect(-0.1, 0.1, 0, 1).DistanceToRect(Rect(-0.1, 0.1, 1.1, 2)).radians(), 1e-15);
  EXPECT_NEAR(0.1, Rect(0, 0.2, 0, 1).HausdorffDistanceTo(Rect(0, 0.1, 0, 1)).radians(), 1e-15);
  // The farthest point is on the equator at longitude 1, with longitude 0.5 nearest to it; at
  // other latitudes the same gap of 0.5 is a shorter distance.
  EXPECT_NEAR(0.5, Rect(-0.1, 0.1, 0, 1).DirectedHausdorffTo(Rect(-0.1, 0.1, 0, 0.5)).radians(), 1e-15);
}

TEST(S2LatLngRectTest, ByteRecord) {
  const S2LatLngRect rect = Rect(-0.25, 0.5, 3, -3);
  Encoder encoder;
  rect.EncodeTo(&encoder);
  // One version byte and four doubles of 8 bytes.
  ASSERT_EQ(33u, encoder.length());
  const std::string bytes(encoder.base(), encoder.length());
  EXPECT_EQ(1, bytes[0]);
  S2LatLngRect back;
  Decoder whole(bytes.data(), bytes.size());
  ASSERT_TRUE(back.DecodeFrom(&whole));
  EXPECT_EQ(rect, back);
  EXPECT_EQ(0, whole.avail());
  // Every shorter prefix fails, reading nothing past its end (the copy holds only the prefix).
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::string prefix = bytes.substr(0, n);
    Decoder decoder(prefix.data(), prefix.size());
    S2LatLngRect r;
    EXPECT_FALSE(r.DecodeFrom(&decoder)) << n;
  }
  struct version_case_t {
    char version;
    bool ok;
  };
  // Versions 0 and 1 are readable, later ones are refused. The byte 0xff is -1 where char is
  // signed, so comparing it as a signed number would wrongly take it for an early version.
  for (const version_case_t &c : {version_case_t{0, true}, {1, true}, {2, false}, {'\xff', false}}) {
    std::string changed = bytes;
    changed[0] = c.version;
    Decoder decoder(changed.data(), changed.size());
    S2LatLngRect r;
    EXPECT_EQ(c.ok, r.DecodeFrom(&decoder)) << int(c.version);
  }
  // A stored longitude end of -pi reads as pi unless the other end is pi.
  Encoder minus_pi;
  // The full arc is stored as -pi to pi. Turning its -pi into pi as well would shrink it to the
  // single meridian pi.
  S2LatLngRect(S2RealInterval(0, 1), S2ArcInterval::FullArc()).EncodeTo(&minus_pi);
  Decoder decoder(minus_pi.base(), minus_pi.length());
  ASSERT_TRUE(back.DecodeFrom(&decoder));
  EXPECT_TRUE(back.lng().IsFullArc());
  // Region interface: through a copy.
  std::unique_ptr<S2Region> copy(rect.NewCopy());
  EXPECT_TRUE(copy->HoldsPoint(S2LatLngPoint(0, M_PI).ToUnitPoint()));
  Decoder in_scope(bytes.data(), bytes.size());
  EXPECT_TRUE(copy->DecodeFromInScope(&in_scope));
}

TEST(S2LatLngRectTest, CellTestsAndBoundsAgainstSamples) {
  std::mt19937_64 random(4640);
  std::uniform_real_distribution<double> u(0, 1);
  for (int n = 0; n < 300; ++n) {
    // The centre can be at latitude 1.4 and the rectangle reach 0.5 further, past the pole, so
    // building it must limit the latitude for it to stay valid.
    const double lat = u(random) * 2.8 - 1.4;
    const double lng = u(random) * 2 * M_PI - M_PI;
    const double size = std::ldexp(1.0, -static_cast<int>(random() % 10));
    const S2LatLngRect rect = S2LatLngRect::RectAroundCenter(S2LatLngPoint(lat, lng), S2LatLngPoint(size, 2 * size));
    ASSERT_TRUE(rect.IsValidRect());
    const S2Cap cap = rect.CoveringCap();
    for (int k = 0; k < 20; ++k) {
      const S2LatLngPoint p = RandomPointOf(random, rect);
      EXPECT_TRUE(rect.ContainsLatLngPoint(p));
      EXPECT_TRUE(cap.ContainsUnitPoint(p.ToUnitPoint())) << rect << " " << cap;
    }
    // Random samples seldom come near the extremes, so the corners are checked as well.
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(cap.ContainsUnitPoint(rect.Corner(k).ToUnitPoint()));
    }
    // Cells around the centre: a sampled point of the rectangle in the cell means the cell is met.
    const S2CellId centre = S2CellId::FromLatLngPoint(S2LatLngPoint(lat, lng));
    for (int level = 0; level <= 12; level += 3) {
      // Takes the cell of the centre or one of its two neighbours along the curve, so that some
      // cells are only partly covered or missed. Wrapping gives the first and last cells a
      // neighbour too.
      const S2Cell cell(centre.ParentAt(level).StepAlongCurveWrapping(static_cast<int64_t>(random() % 3) - 1));
      const bool meets = rect.MeetsCellExactly(cell);
      const bool could = rect.CouldIntersectCell(cell);
      const bool holds = rect.HoldsWholeCell(cell);
      // The three answers are nested: a cell held whole is met, and a cell met could intersect.
      // The quick test may say yes where the exact one says no, so the reverse is not checked.
      if (meets) {
        EXPECT_TRUE(could);
      }
      for (int k = 0; k < 40; ++k) {
        const S2LatLngPoint p = RandomPointOf(random, rect);
        // One sample in the cell proves that they meet, so the search stops there. Finding none
        // proves nothing, since the shared area may be small.
        if (cell.ContainsUnitPoint(p.ToUnitPoint())) {
          EXPECT_TRUE(meets) << rect << " " << cell.CellIdOf();
          break;
        }
      }
      if (holds) {
        EXPECT_TRUE(rect.HoldsPoint(cell.Center()));
        EXPECT_TRUE(meets);
      }
    }
    // A point's distance is at most that to any sampled point of the rectangle.
    const S2LatLngPoint outside(std::max(-1.5, lat - 0.3), lng + 0.5);
    const double distance = rect.DistanceToLatLng(outside).radians();
    for (int k = 0; k < 20; ++k) {
      EXPECT_LE(distance, AngleBetween(outside.ToUnitPoint(), RandomPointOf(random, rect).ToUnitPoint()) + 1e-15);
    }
    const S2LatLngRect widened = rect.WidenedByCap(S2Angle(0.01));
    EXPECT_TRUE(widened.ContainsRect(rect));
    // Just within the added 0.01 to the north, limited to the pole so that the latitude stays
    // valid.
    EXPECT_TRUE(widened.ContainsLatLngPoint(S2LatLngPoint(std::min(rect.lat().hi() + 0.009, M_PI_2), rect.lng().lo())));
  }
}

TEST(S2RectAccumulatorTest, ChainBounds) {
  S2RectAccumulator single;
  // The pole has no longitude of its own and converts to 0, so this edge down the meridian bounds
  // to longitude 0 alone.
  single.AddVertex(S2Point(0, 0, 1));
  single.AddVertex(S2Point(1, 0, 0));
  EXPECT_EQ(S2RealInterval(0, M_PI_2), single.CurrentBound().lat());
  EXPECT_EQ(0, single.CurrentBound().lng().lo());
  EXPECT_EQ(0, single.CurrentBound().lng().hi());

  // Longitudes 0 and pi put the edge right over the pole, so the bound needs all longitudes and a
  // latitude above that of either vertex.
  S2RectAccumulator over_pole;
  over_pole.AddVertex(S2LatLngPoint(1.5, 0).ToUnitPoint());
  over_pole.AddVertex(S2LatLngPoint(1.5, M_PI).ToUnitPoint());
  EXPECT_TRUE(over_pole.CurrentBound().lng().IsFullArc());
  EXPECT_EQ(M_PI_2, over_pole.CurrentBound().lat().hi());
  // With the longitudes 0.0001 short of opposite, the edge misses the pole by about 3.5e-6: the
  // longitudes stay bounded, but the top latitude must still come close to pi/2.
  S2RectAccumulator near_pole;
  near_pole.AddVertex(S2LatLngPoint(1.5, 0).ToUnitPoint());
  near_pole.AddVertex(S2LatLngPoint(1.5, M_PI - 0.0001).ToUnitPoint());
  EXPECT_FALSE(near_pole.CurrentBound().lng().IsFullArc());
  EXPECT_GT(near_pole.CurrentBound().lat().hi(), M_PI_2 - 1e-4);

  // An edge along the equator bulges to no latitude; one between two points of latitude 0.5 bulges above it.
  S2RectAccumulator bulge;
  bulge.AddVertex(S2LatLngPoint(0.5, 0).ToUnitPoint());
  bulge.AddVertex(S2LatLngPoint(0.5, 1).ToUnitPoint());
  EXPECT_GT(bulge.CurrentBound().lat().hi(), 0.5);
  // The bulge is towards the pole only, so the low latitude is that of the vertices.
  EXPECT_EQ(0.5, bulge.CurrentBound().lat().lo());
  std::mt19937_64 random(4641);
  for (int n = 0; n < 100; ++n) {
    const S2Point a = S2LatLngPoint(std::uniform_real_distribution<double>(-1.5, 1.5)(random), 0.1 * n).ToUnitPoint();
    const S2Point b =
        S2LatLngPoint(std::uniform_real_distribution<double>(-1.5, 1.5)(random), 0.1 * n + 1).ToUnitPoint();
    S2RectAccumulator edge;
    edge.AddVertex(a);
    edge.AddVertex(b);
    // The step is 1/16, exact in binary, so t reaches 1 and both ends are among the 17 samples.
    for (double t = 0; t <= 1; t += 0.0625) {
      const S2Point p = (a * (1 - t) + b * t).Normalized();
      // The bound is widened by 1e-15 because normalising the sample can round it just outside.
      EXPECT_TRUE(edge.CurrentBound().WidenedByCap(S2Angle(1e-15)).HoldsPoint(p));
    }
  }
}

}  // namespace s2latlngrect_test
}  // namespace
}  // namespace geo
