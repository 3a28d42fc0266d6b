// Loops: the edge cases of their construction, validity and measures, point containment (linear and through the
// edge index) against a star-shaped oracle, the loop relations, and the byte record with every truncation.

#include "geo/kernel/s2loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {
namespace s2loop_test {

// Fewer and smaller loops under the sanitizers; both sides of 2000 vertices either way.
#ifdef QM_SANITIZED
constexpr int kLoopSizes[] = {1999, 2000};
constexpr int kQueries = 300;
#else
constexpr int kLoopSizes[] = {500, 1999, 2000, 3000};
constexpr int kQueries = 2000;
#endif

S2Point LL(double lat_degrees, double lng_degrees) {
  return S2LatLngPoint::FromDegrees(lat_degrees, lng_degrees).ToUnitPoint();
}

// A star-shaped loop around the centre: vertex k at angle 2 pi k / n and a radius (in radians) of its own.
struct star_t {
  S2Point centre;
  S2FrameMatrix frame;
  std::vector<double> radii;
  std::vector<S2Point> vertices;
};

star_t MakeStar(std::mt19937_64 &random, const S2Point &centre, int n, double radius) {
  star_t star{centre, FrameFor(centre), {}, {}};
  std::uniform_real_distribution<double> u(0.6, 1);
  for (int k = 0; k < n; ++k) {
    const double angle = 2 * M_PI * k / n;
    const double r = radius * u(random);
    star.radii.push_back(r);
    star.vertices.push_back(
        OutOfFrame(star.frame, S2Point(std::sin(r) * std::cos(angle), std::sin(r) * std::sin(angle), std::cos(r))));
  }
  return star;
}

// Inside the star: left of the edge of the sector that the point's direction falls in; 0 when too close to call.
int StarHolds(const star_t &star, const S2Point &p) {
  const S2Point q = IntoFrame(star.frame, p);
  if (q.z() <= 0) {
    return -1;
  }
  double angle = std::atan2(q.y(), q.x());
  if (angle < 0) {
    angle += 2 * M_PI;
  }
  const int n = static_cast<int>(star.vertices.size());
  const int k = static_cast<int>(angle / (2 * M_PI) * n) % n;
  const S2Point &a = star.vertices[k];
  const S2Point &b = star.vertices[(k + 1) % n];
  // Near a sector boundary or an edge the answer is left open.
  const double sector = 2 * M_PI / n;
  if (std::fabs(angle - k * sector) < 1e-9 || std::fabs(angle - (k + 1) * sector) < 1e-9) {
    return 0;
  }
  const double det = a.CrossProd(b).DotProd(p);
  if (std::fabs(det) < 1e-13) {
    return 0;
  }
  return det > 0 ? 1 : -1;
}

TEST(S2LoopTest, EdgeCases) {
  // A small counter-clockwise loop around the north pole.
  S2Loop north({LL(80, 0), LL(80, 120), LL(80, -120)});
  EXPECT_TRUE(north.CheckValid());
  EXPECT_TRUE(north.HoldsPoint(S2Point(0, 0, 1)));
  EXPECT_FALSE(north.HoldsPoint(S2Point(0, 0, -1)));
  EXPECT_EQ(M_PI_2, north.rect_bound().lat().hi());
  EXPECT_TRUE(north.CoversAtMostHalf());
  const double area = north.EnclosedArea();
  S2Loop south({LL(80, 0), LL(80, 120), LL(80, -120)});
  south.Complement();
  EXPECT_EQ(north.vertex(0), south.vertex(2));
  EXPECT_TRUE(south.HoldsPoint(S2Point(0, 0, -1)));
  EXPECT_FALSE(south.HoldsPoint(S2Point(0, 0, 1)));
  EXPECT_FALSE(south.CoversAtMostHalf());
  EXPECT_NEAR(4 * M_PI, area + south.EnclosedArea(), 1e-14);
  south.MakeAtMostHalf();
  EXPECT_TRUE(south.SameBoundary(north));

  // Away from both poles, the complement's bound is full at once.
  S2Loop small({LL(0, 0), LL(0, 1), LL(1, 0)});
  small.Complement();
  EXPECT_TRUE(small.rect_bound().IsFullRect());

  const S2Cell cell(S2CellId::FromLatLngPoint(S2LatLngPoint(0.3, 0.4)).ParentAt(10));
  S2Loop cell_loop(cell);
  EXPECT_TRUE(cell_loop.HoldsPoint(cell.Center()));
  EXPECT_EQ(4, cell_loop.num_vertices());
  EXPECT_NEAR(cell.TrueArea(), cell_loop.EnclosedArea(), 1e-15);

  // Validity.
  struct validity_case_t {
    std::vector<S2Point> vertices;
    bool valid;
  };
  const validity_case_t validity[] = {
      {{LL(0, 0), LL(0, 1), LL(1, 0)}, true},
      {{LL(0, 0), LL(0, 1)}, false},
      {{LL(0, 0), LL(0, 1), LL(1, 0), LL(0, 1)}, false},
      {{S2Point(1 + 1e-15, 0, 0), LL(0, 1), LL(1, 0)}, false},
      {{LL(0, 0), LL(1, 1), LL(0, 1), LL(1, 0)}, false},  // a bow tie
      {{LL(0, 0), LL(0, 1), LL(1, 1), LL(1, 0)}, true},
  };
  for (const validity_case_t &c : validity) {
    EXPECT_EQ(c.valid, S2Loop::CheckVertexSequence(c.vertices)) << c.vertices.size();
  }

  // Vertex positions, before and after the lookup map.
  std::vector<S2Point> ring;
  for (int k = 0; k < 12; ++k) {
    ring.push_back(LL(10 * std::sin(k * M_PI / 6), 10 * std::cos(k * M_PI / 6)));
  }
  S2Loop twelve(ring);
  for (int call = 0; call < 30; ++call) {
    EXPECT_EQ(12, twelve.VertexPosition(ring[0]));
    EXPECT_EQ(5, twelve.VertexPosition(ring[5]));
    EXPECT_EQ(-1, twelve.VertexPosition(LL(50, 50)));
  }

  // Turning: the same for every rotation, negated by reversal.
  const std::vector<S2Point> t = {LL(0, 0), LL(0, 10), LL(10, 0)};
  const double turning = S2Loop(t).TotalTurning();
  EXPECT_EQ(turning, S2Loop({t[1], t[2], t[0]}).TotalTurning());
  EXPECT_EQ(turning, S2Loop({t[2], t[0], t[1]}).TotalTurning());
  EXPECT_EQ(-turning, S2Loop({t[2], t[1], t[0]}).TotalTurning());

  // Areas: the equator square needs a moved origin; a tiny clockwise loop is nearly the whole sphere.
  EXPECT_NEAR(2 * M_PI,
              S2Loop({S2Point(1, 0, 0), S2Point(0, 1, 0), S2Point(-1, 0, 0), S2Point(0, -1, 0)}).EnclosedArea(), 1e-14);
  EXPECT_NEAR(4 * M_PI, S2Loop({LL(0, 0), LL(1e-6, 0), LL(0, 1e-6)}).EnclosedArea(), 1e-10);
  // A spike down a meridian and back, under an edge over the pole: the spike adds nothing, from every start.
  std::vector<S2Point> spiked = {LL(11.25, -180), LL(0.02197265625, 0), LL(4098 * 90.0 / 32768, 0), LL(0, 30.9375)};
  for (size_t start = 0; start < spiked.size(); ++start) {
    EXPECT_NEAR(2.4032204984993739, S2Loop(spiked).EnclosedArea(), 1e-12) << start;
    std::rotate(spiked.begin(), spiked.begin() + 1, spiked.end());
  }
  const S2Point centroid = north.AreaCentroid();
  EXPECT_GT(centroid.z(), 0);
  EXPECT_NEAR(0, centroid.x(), 1e-15);
}

TEST(S2LoopTest, Relations) {
  S2Loop a({LL(0, 0), LL(0, 10), LL(10, 10), LL(10, 0)});
  S2Loop inner({LL(2, 2), LL(2, 8), LL(8, 8), LL(8, 2)});
  S2Loop crossing({LL(5, 5), LL(5, 15), LL(15, 15), LL(15, 5)});
  S2Loop far({LL(40, 40), LL(40, 50), LL(50, 50), LL(50, 40)});
  // Sharing only a corner vertex with a, inside it.
  S2Loop corner({LL(0, 0), LL(3, 5), LL(5, 3)});
  EXPECT_EQ(1, a.ClassifyLoopRelation(a));
  EXPECT_EQ(-1, a.ClassifyLoopRelation(crossing));
  EXPECT_EQ(0, a.ClassifyLoopRelation(far));
  EXPECT_EQ(1, a.ClassifyLoopRelation(inner));
  EXPECT_EQ(0, inner.ClassifyLoopRelation(a));
  struct relation_case_t {
    const S2Loop *x;
    const S2Loop *y;
    bool contains;
    bool intersects;
  };
  const relation_case_t relations[] = {
      {&a, &a, true, true},         {&a, &inner, true, true},       {&inner, &a, false, true},
      {&a, &crossing, false, true}, {&a, &far, false, false},       {&a, &corner, true, true},
      {&corner, &a, false, true},   {&inner, &corner, false, true}, {&far, &crossing, false, false},
  };
  for (const relation_case_t &c : relations) {
    EXPECT_EQ(c.contains, c.x->ContainsLoop(*c.y));
    EXPECT_EQ(c.intersects, c.x->IntersectsLoop(*c.y));
    EXPECT_EQ(c.intersects, c.y->IntersectsLoop(*c.x));
  }
  EXPECT_TRUE(a.ContainsInnerLoop(inner));
  EXPECT_FALSE(inner.ContainsInnerLoop(a));
  EXPECT_FALSE(a.ContainsInnerLoop(far));
  // A loop and its complement cover the sphere between them without nesting.
  S2Loop outside({LL(0, 0), LL(0, 10), LL(10, 10), LL(10, 0)});
  outside.Complement();
  EXPECT_FALSE(a.ContainsLoop(outside));
  EXPECT_FALSE(outside.ContainsLoop(a));
  EXPECT_TRUE(outside.ContainsLoop(far));
  // Cells as regions.
  const S2Cell cell(S2CellId::FromLatLngPoint(S2LatLngPoint::FromDegrees(5, 5)).ParentAt(8));
  EXPECT_TRUE(a.HoldsWholeCell(cell));
  EXPECT_TRUE(a.CouldIntersectCell(cell));
  EXPECT_FALSE(far.CouldIntersectCell(cell));
  // Boundaries.
  S2Loop rotated({LL(0, 10), LL(10, 10), LL(10, 0), LL(0, 0)});
  EXPECT_TRUE(a.SameBoundary(rotated));
  EXPECT_FALSE(a.SameBoundary(inner));
  S2Loop moved({LL(0, 10 + 1e-9), LL(10, 10), LL(10, 0), LL(0, 0)});
  EXPECT_FALSE(a.SameBoundary(moved));
  EXPECT_TRUE(a.SameBoundaryWithin(moved, 1e-9));
  EXPECT_FALSE(a.SameBoundaryWithin(moved, 1e-12));
  S2Loop subdivided({LL(0, 0), LL(0, 5), LL(0, 10), LL(10, 10), LL(10, 0)});
  EXPECT_TRUE(a.BoundaryWithinDistance(subdivided, 1e-3));
  EXPECT_FALSE(a.BoundaryWithinDistance(inner, 1e-3));
}

TEST(S2LoopTest, PointContainmentAgainstAStar) {
  std::mt19937_64 random(4670);
  // Below and above the vertex count from which the edge index serves point queries.
  for (int n : kLoopSizes) {
    const S2Point centre = S2LatLngPoint(0.4, -1.2).ToUnitPoint();
    const star_t star = MakeStar(random, centre, n, 0.05);
    S2Loop loop(star.vertices);
    ASSERT_TRUE(loop.CheckValid());
    const S2FrameMatrix &frame = star.frame;
    int decided = 0;
    for (int k = 0; k < kQueries; ++k) {
      const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
      const double r = std::uniform_real_distribution<double>(0, 0.06)(random);
      const S2Point p =
          OutOfFrame(frame, S2Point(std::sin(r) * std::cos(angle), std::sin(r) * std::sin(angle), std::cos(r)));
      const int expected = StarHolds(star, p);
      if (expected != 0) {
        ASSERT_EQ(expected > 0, loop.HoldsPoint(p)) << n << " " << k;
        ++decided;
      }
    }
    EXPECT_GT(decided, kQueries * 9 / 10);
    // Reversed, it holds the rest of the sphere.
    std::vector<S2Point> reversed(star.vertices.rbegin(), star.vertices.rend());
    S2Loop outside(reversed);
    EXPECT_FALSE(outside.HoldsPoint(centre));
    EXPECT_TRUE(outside.HoldsPoint(-centre));
    EXPECT_NEAR(4 * M_PI, loop.EnclosedArea() + outside.EnclosedArea(), 1e-12);
  }
}

TEST(S2LoopTest, ByteRecord) {
  S2Loop loop({LL(0, 0), LL(0, 10), LL(10, 10), LL(10, 0)});
  loop.set_nesting_depth(3);
  Encoder encoder;
  loop.EncodeTo(&encoder);
  ASSERT_EQ(43u + 24 * 4, encoder.length());
  const std::string bytes(encoder.base(), encoder.length());
  S2Loop back;
  Decoder decoder(bytes.data(), bytes.size());
  ASSERT_TRUE(back.DecodeFrom(&decoder));
  EXPECT_TRUE(back.SameBoundary(loop));
  EXPECT_EQ(loop.ref_inside(), back.ref_inside());
  EXPECT_EQ(3, back.nesting_depth());
  EXPECT_EQ(loop.rect_bound(), back.rect_bound());
  EXPECT_TRUE(back.owns_vertices());
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::string prefix = bytes.substr(0, n);
    Decoder short_decoder(prefix.data(), prefix.size());
    S2Loop r;
    EXPECT_FALSE(r.DecodeFrom(&short_decoder)) << n;
    Decoder short_scope(prefix.data(), prefix.size());
    EXPECT_FALSE(r.DecodeFromInScope(&short_scope)) << n;
  }
  std::string later = bytes;
  later[0] = 2;
  Decoder later_decoder(later.data(), later.size());
  EXPECT_FALSE(back.DecodeFrom(&later_decoder));
  // A vertex count beyond the bytes left is refused before anything is allocated.
  std::string huge = bytes;
  const uint32_t count = 0x7fffffff;
  memcpy(&huge[1], &count, 4);
  Decoder huge_decoder(huge.data(), huge.size());
  EXPECT_FALSE(back.DecodeFrom(&huge_decoder));
  // In scope: the vertices stay in the buffer when it is aligned for doubles, and are copied otherwise.
  alignas(8) char aligned[256];
  memcpy(aligned + 3, bytes.data(), bytes.size());
  S2Loop in_scope;
  Decoder scope_decoder(aligned + 3, bytes.size());
  ASSERT_TRUE(in_scope.DecodeFromInScope(&scope_decoder));
  EXPECT_FALSE(in_scope.owns_vertices());
  EXPECT_EQ(static_cast<const void *>(aligned + 8), static_cast<const void *>(&in_scope.vertex(0)));
  EXPECT_TRUE(in_scope.SameBoundary(loop));
  S2Loop copied;
  Decoder odd_decoder(aligned + 4, bytes.size());
  memmove(aligned + 4, aligned + 3, bytes.size());
  ASSERT_TRUE(copied.DecodeFromInScope(&odd_decoder));
  EXPECT_TRUE(copied.owns_vertices());
  EXPECT_TRUE(copied.SameBoundary(loop));
  std::unique_ptr<S2Loop> copy(in_scope.NewCopy());
  EXPECT_TRUE(copy->owns_vertices());
  copy->Complement();
  // The empty loop round trips, and answers without vertices.
  S2Loop empty;
  Encoder empty_encoder;
  empty.EncodeTo(&empty_encoder);
  Decoder empty_decoder(empty_encoder.base(), empty_encoder.length());
  S2Loop empty_back;
  ASSERT_TRUE(empty_back.DecodeFrom(&empty_decoder));
  EXPECT_EQ(0, empty_back.num_vertices());
  EXPECT_TRUE(empty_back.SameBoundary(empty));
  EXPECT_TRUE(empty_back.SameBoundaryWithin(empty, 0));
  EXPECT_FALSE(empty_back.SameBoundary(loop));
  EXPECT_FALSE(empty_back.HoldsPoint(S2Point(1, 0, 0)));
  EXPECT_FALSE(loop.IntersectsLoop(empty_back));
  EXPECT_TRUE(loop.ContainsLoop(empty_back));
  EXPECT_EQ(0, empty_back.EnclosedArea());
  // Without vertices, a bound that is not empty is refused: the queries would read the first vertex.
  std::string bounded(empty_encoder.base(), empty_encoder.length());
  Encoder full_encoder;
  S2LatLngRect::FullLatLngRect().EncodeTo(&full_encoder);
  bounded.replace(bounded.size() - full_encoder.length(), full_encoder.length(), full_encoder.base(),
                  full_encoder.length());
  Decoder bounded_decoder(bounded.data(), bounded.size());
  EXPECT_FALSE(empty_back.DecodeFrom(&bounded_decoder));
}

TEST(S2LoopDeathTest, ChangingBorrowedVerticesIsFatal) {
  S2Loop loop({LL(0, 0), LL(0, 10), LL(10, 10)});
  Encoder encoder;
  loop.EncodeTo(&encoder);
  // The vertices start at offset 5 of the record: from offset 3 of an aligned buffer they are aligned, borrowed.
  alignas(8) char aligned[256];
  memcpy(aligned + 3, encoder.base(), encoder.length());
  S2Loop in_scope;
  Decoder decoder(aligned + 3, encoder.length());
  ASSERT_TRUE(in_scope.DecodeFromInScope(&decoder));
  ASSERT_FALSE(in_scope.owns_vertices());
  EXPECT_DEATH(in_scope.Complement(), "Fatal S2 error: .*s2loop.cc:[0-9]+: Check failed: owns_vertices_");
  EXPECT_DEATH(in_scope.MakeAtMostHalf(), "Check failed: owns_vertices_");
}

}  // namespace s2loop_test
}  // namespace
}  // namespace geo
