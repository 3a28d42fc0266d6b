// Polylines: the vertex check, measures, points along the line and nearest points, sides, crossings, cell tests,
// the byte record with every truncation, simplification and approximate comparison.

#include "geo/kernel/s2polyline.hpp"

#include <gtest/gtest.h>

#include <random>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/shapes.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {
namespace s2polyline_test {

// CheckVertices is static and takes the bare list, so refused lists are tested without building a
// line from them.
TEST(S2PolylineTest, VertexCheck) {
  struct case_t {
    std::vector<S2Point> vertices;
    bool valid;
  };
  // Zero or one vertex passes. The refused rows break one rule each: neighbouring vertices must
  // neither coincide nor be antipodal, since neither pair fixes a single great-circle arc, and
  // vertices must have unit length. An excess of 1e-14 in the length is already too much.
  const case_t cases[] = {
      {{}, true},
      {{LL(0, 0)}, true},
      {{LL(0, 0), LL(0, 1), LL(1, 1)}, true},
      {{LL(0, 0), LL(0, 0)}, false},
      {{S2Point(1, 0, 0), S2Point(-1, 0, 0)}, false},
      {{S2Point(1 + 1e-14, 0, 0), LL(0, 1)}, false},
      {{LL(0, 1), S2Point(0, 0, 1.5)}, false},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.valid, S2Polyline::CheckVertices(c.vertices)) << c.vertices.size();
  }
}

TEST(S2PolylineTest, MeasuresAndPointsAlongTheLine) {
  // All vertices lie on the equator, so the distances simply add in degrees: 10 + 20 = 30. The
  // inner vertex sits at a third of the length, which keeps the fraction 0.5 away from it.
  const S2Polyline line({LL(0, 0), LL(0, 10), LL(0, 30)});
  EXPECT_NEAR(30 * M_PI / 180, line.ArcLength(), 1e-15);
  const S2Point centroid = line.Centroid();
  EXPECT_LT(AngleBetween(centroid, LL(0, 15)), 1e-14);
  // The centroid is not a unit vector: it is the position integrated along the arc. For an arc of
  // 30 degrees its length is twice the sine of half the angle, about 0.518.
  EXPECT_NEAR(2 * std::sin(15 * M_PI / 180), centroid.Norm(), 1e-14);

  struct split_case_t {
    double fraction;
    S2Point point;
    int next;
  };
  // Fractions are clamped to 0 and 1, and next is the index of the first vertex after the point.
  // At 0.5 the point is 15 degrees along, past vertex 1 at 10 degrees, so next is 2. At the end
  // next equals the vertex count, 3.
  const split_case_t cases[] = {
      {0, LL(0, 0), 1},      {-1, LL(0, 0), 1},  {0.25, LL(0, 7.5), 1},
      {0.5, LL(0, 15), 2},   {2, LL(0, 30), 3},  {1, LL(0, 30), 3},
  };
  for (const split_case_t &c : cases) {
    int next;
    const S2Point p = line.SplitAtFraction(c.fraction, &next);
    EXPECT_LT(AngleBetween(c.point, p), 1e-14) << c.fraction;
    EXPECT_EQ(c.next, next) << c.fraction;
  }
  // With one vertex each fraction gives that vertex exactly, and next is again the vertex count.
  const S2Polyline single({LL(3, 4)});
  for (const double fraction : {-1.0, 0.0, 0.5, 3.0}) {
    int next;
    EXPECT_EQ(LL(3, 4), single.SplitAtFraction(fraction, &next));
    EXPECT_EQ(1, next);
  }
  EXPECT_EQ(0, S2Polyline().ArcLength());
}

TEST(S2PolylineTest, NearestPointsAndSides) {
  // The line runs east along the equator and then turns north, so its left side is north of the
  // first edge and west of the second.
  const S2Polyline line({LL(0, 0), LL(0, 10), LL(10, 10)});
  struct case_t {
    S2Point query;
    S2Point closest;
    int next;
    bool on_right;
  };
  const case_t cases[] = {
      {LL(1, 5), LL(0, 5), 1, false},     // left of the first edge
      {LL(-1, 5), LL(0, 5), 1, true},     // right of it
      {LL(5, 11), LL(5, 10), 2, true},    // right of the second edge
      {LL(5, 9), LL(5, 10), 2, false},
      {LL(-1, 11), LL(0, 10), 2, true},   // nearest the inner vertex, outside the turn
      {LL(0, 10), LL(0, 10), 2, false},   // the vertex itself
      {LL(20, 11), LL(10, 10), 3, true},  // beyond the end
  };
  for (const case_t &c : cases) {
    int next;
    const S2Point p = line.ClosestPoint(c.query, &next);
    // The wide tolerance is needed because the expected points are read off the degree grid. The
    // foot of the perpendicular from LL(5, 11) on the meridian at 10 degrees lies about 1e-5
    // radians from LL(5, 10).
    EXPECT_LT(AngleBetween(c.closest, p), 1e-3) << c.query;
    EXPECT_EQ(c.next, next) << c.query;
    EXPECT_EQ(c.on_right, line.IsPointOnRight(c.query)) << c.query;
  }
  // Without vertices the query point comes back, and no vertex is read.
  int next = -1;
  // next starts at -1, so the 0 below proves that the call wrote it even for an empty line.
  EXPECT_EQ(LL(1, 1), S2Polyline().ClosestPoint(LL(1, 1), &next));
  EXPECT_EQ(0, next);
}

TEST(S2PolylineTest, CrossingsAndCells) {
  const S2Polyline a({LL(0, 0), LL(0, 10)});
  struct case_t {
    const char *what;
    S2Polyline b;
    bool meets;
  };
  const case_t cases[] = {
      {"crossing", S2Polyline({LL(-5, 5), LL(5, 5)}), true},
      {"touching at a shared vertex", S2Polyline({LL(0, 10), LL(5, 15)}), true},
      {"parallel", S2Polyline({LL(1, 0), LL(1, 10)}), false},
      {"one vertex only", S2Polyline({LL(0, 5)}), false},
      {"no vertices", S2Polyline(), false},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.meets, a.IntersectsPolyline(c.b)) << c.what;
    // The test runs both ways round, so a line with one vertex or none is covered as receiver and
    // as argument.
    EXPECT_EQ(c.meets, c.b.IntersectsPolyline(a)) << c.what;
  }
  const S2Cell holding_vertex(S2CellId::FromUnitPoint(LL(0, 0)).ParentAt(10));
  // LL(0, 5) is 5 degrees from either vertex and a level 12 cell is far smaller than that, so this
  // cell can only be found through the edge, not through a vertex.
  const S2Cell crossed(S2CellId::FromUnitPoint(LL(0, 5)).ParentAt(12));
  const S2Cell away(S2CellId::FromUnitPoint(LL(3, 5)).ParentAt(12));
  EXPECT_TRUE(a.CouldIntersectCell(holding_vertex));
  EXPECT_TRUE(a.CouldIntersectCell(crossed));
  EXPECT_FALSE(a.CouldIntersectCell(away));
  // A line has no area: it holds no cell, and not even its own first vertex counts as a held
  // point.
  EXPECT_FALSE(a.HoldsWholeCell(crossed));
  EXPECT_FALSE(a.HoldsPoint(LL(0, 0)));
  EXPECT_FALSE(S2Polyline().CouldIntersectCell(crossed));
  EXPECT_TRUE(a.CoveringRect().HoldsPoint(LL(0, 5)));
  EXPECT_TRUE(a.CoveringCap().HoldsPoint(LL(0, 10)));
}

TEST(S2PolylineTest, RecordRoundTripAndRefusals) {
  const S2Polyline line({S2Point(1, 0, 0), S2Point(0, 1, 0)});
  Encoder encoder;
  line.EncodeTo(&encoder);
  const std::string bytes(encoder.base(), encoder.length());
  // One version byte, four bytes of vertex count and two vertices of three 8-byte doubles: 1 + 4 +
  // 48 = 53.
  ASSERT_EQ(53u, bytes.size());
  // The explicit length keeps the zero bytes of the literal, which would otherwise end the string
  // after two characters. The count is stored low byte first.
  EXPECT_EQ(std::string("\x01\x02\x00\x00\x00", 5), bytes.substr(0, 5));
  double second_x;
  // Skipping the 5-byte head and the 24 bytes of the first vertex lands on the x of the second.
  memcpy(&second_x, bytes.data() + 5 + 24, 8);
  EXPECT_EQ(0.0, second_x);
  S2Polyline back;
  Decoder decoder(bytes.data(), bytes.size());
  ASSERT_TRUE(back.DecodeFrom(&decoder));
  EXPECT_TRUE(back.ApproxEqualTo(line, 0));
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Each prefix gets a buffer of its own with exactly k bytes, so the remainder of the record
    // does not sit behind it where an overlong read would find valid data.
    std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(k));
    Decoder short_decoder(prefix.data(), prefix.size());
    EXPECT_FALSE(S2Polyline().DecodeFrom(&short_decoder)) << k;
  }
  // A later version, a negative count and a count the bytes cannot hold.
  const char *const bad_heads[] = {"\x02\x00\x00\x00\x00", "\x01\xff\xff\xff\xff", "\x01\xff\xff\xff\x7f"};
  for (const char *head : bad_heads) {
    std::vector<char> bad(53, 0);
    // The copy has a fixed size because the heads contain zero bytes. The first head has count 0,
    // so only its version can cause the refusal; the last asks for 2147483647 vertices with 48
    // bytes left.
    memcpy(bad.data(), head, 5);
    Decoder bad_decoder(bad.data(), bad.size());
    EXPECT_FALSE(S2Polyline().DecodeFrom(&bad_decoder));
  }
}

TEST(S2PolylineTest, Simplification) {
  struct case_t {
    const char *what;
    std::vector<S2Point> vertices;
    double tolerance;
    std::vector<int> indices;
  };
  // Tolerances are in radians while LL takes degrees: an offset of 0.1 degrees is about 1.7e-3 and
  // exceeds 1e-6, whereas 0.001 degrees is about 1.7e-5 and fits within 1e-4.
  const case_t cases[] = {
      {"empty", {}, 1e-6, {}},
      {"one vertex", {LL(1, 1)}, 1e-6, {0}},
      {"along one great circle", {LL(0, 0), LL(0, 0.5), LL(0, 1)}, 1e-6, {0, 2}},
      {"a vertex off the circle", {LL(0, 0), LL(0.1, 0.5), LL(0, 1)}, 1e-6, {0, 1, 2}},
      {"a vertex within the tolerance", {LL(0, 0), LL(0.001, 0.5), LL(0, 1)}, 1e-4, {0, 2}},
      {"repeated vertices", {LL(0, 0), LL(0, 0), LL(0, 1)}, 1e-6, {0, 2}},
      {"a negative tolerance", {LL(0, 0), LL(0, 0.5), LL(0, 1)}, -1, {0, 2}},
      // No simplified edge spans more than a quarter circle unless an input edge does.
      {"a long straight line", {LL(0, 0), LL(0, 40), LL(0, 80), LL(0, 120), LL(0, 160)}, 1e-6, {0, 2, 4}},
      {"a long input edge", {LL(0, 0), LL(0, 120), LL(0, 130)}, 1e-6, {0, 1, 2}},
  };
  for (const case_t &c : cases) {
    // The stale 42 shows that the call replaces the contents of the list instead of appending to
    // them.
    std::vector<int> indices{42};
    S2Polyline(c.vertices).SimplifiedVertexIndices(c.tolerance, &indices);
    EXPECT_EQ(c.indices, indices) << c.what;
  }
}

TEST(S2PolylineTest, SimplifiedLinesStayWithinTheTolerance) {
  std::mt19937_64 random(7);
  // The noise has a deviation of 0.01 degrees, a tenth of the tolerance below, so most of it can
  // be smoothed away while the sine curve still needs vertices.
  std::normal_distribution<double> wobble(0, 0.01);
  std::vector<S2Point> vertices;
  for (int k = 0; k < 400; ++k) {
    vertices.push_back(LL(5 * std::sin(k * 0.05) + wobble(random), k * 0.1));
  }
  const S2Polyline line(vertices);
  const double tolerance = 0.1 * M_PI / 180;
  std::vector<int> kept;
  line.SimplifiedVertexIndices(tolerance, &kept);
  // Without this bound a simplification that kept all 400 vertices would pass the distance checks
  // below.
  ASSERT_LT(kept.size(), vertices.size() / 2);
  std::vector<S2Point> simplified;
  for (const int k : kept) {
    simplified.push_back(vertices[k]);
  }
  const S2Polyline simple(simplified);
  for (const S2Point &v : vertices) {
    int next;
    // The relative slack of 1e-9 only absorbs rounding in the distance computation.
    EXPECT_LE(AngleBetween(v, simple.ClosestPoint(v, &next)), tolerance * (1 + 1e-9));
  }
  EXPECT_TRUE(simple.NearlyCovers(line, tolerance * 1.01));
}

TEST(S2PolylineTest, ApproximateComparison) {
  const S2Polyline line({LL(0, 0), LL(0, 5), LL(5, 5)});
  S2Polyline reversed({LL(5, 5), LL(0, 5), LL(0, 0)});
  const S2Polyline longer({LL(0, 0), LL(0, 2.5), LL(0, 5), LL(5, 5)});
  // 1e-7 degrees is about 1.7e-9 radians, between the two tolerances that nudged is compared with.
  const S2Polyline nudged({LL(0, 1e-7), LL(0, 5), LL(5, 5)});
  // ApproxEqualTo compares vertex by vertex, so an extra vertex on the same path makes the lines
  // differ. NearlyCovers follows the path instead and accepts the pair both ways, but it does
  // respect direction.
  EXPECT_FALSE(line.ApproxEqualTo(longer, 1e-6));
  EXPECT_TRUE(line.ApproxEqualTo(nudged, 1e-8));
  EXPECT_FALSE(line.ApproxEqualTo(nudged, 1e-10));
  EXPECT_TRUE(line.NearlyCovers(line, 1e-9));
  EXPECT_TRUE(line.NearlyCovers(longer, 1e-9));
  EXPECT_TRUE(longer.NearlyCovers(line, 1e-9));
  EXPECT_FALSE(line.NearlyCovers(reversed, 1e-9));
  reversed.ReverseVertices();
  EXPECT_TRUE(reversed.ApproxEqualTo(line, 0));
  // Fewer than two different vertices cover nothing.
  EXPECT_FALSE(S2Polyline({LL(0, 0), LL(0, 0)}).NearlyCovers(S2Polyline({LL(0, 0)}), 1e-9));
  // Here the empty line is the argument, and the answer is false, not vacuously true.
  EXPECT_FALSE(line.NearlyCovers(S2Polyline(), 1e-9));
}

}  // namespace s2polyline_test
}  // namespace
}  // namespace geo
