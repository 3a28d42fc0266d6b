// Polygons: nesting of loops in any insertion order, validity of loop sets, navigation, area, ownership, the byte
// record with every truncation, and the predicates.

#include "geo/kernel/s2polygon.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/util/coding/coder.hpp"
#include "geo/kernel/random_point.hpp"
#include "geo/kernel/shapes.hpp"

namespace geo {
namespace {
namespace s2polygon_test {

#ifdef QM_SANITIZED
constexpr int kWindingQueries = 400;
#else
constexpr int kWindingQueries = 3000;
#endif

std::string Encoded(const S2Region &region) {
  Encoder encoder;
  region.EncodeTo(&encoder);
  return std::string(encoder.base(), encoder.length());
}

// A shell with two disjoint holes, an island in the first hole, and a second shell elsewhere.
struct nested_t {
  std::vector<S2Point> shell = Box(0, 0, 10, 10);
  std::vector<S2Point> hole1 = Box(1, 1, 4, 4);
  std::vector<S2Point> hole2 = Box(6, 6, 9, 9);
  std::vector<S2Point> island = Box(2, 2, 3, 3);
  std::vector<S2Point> other = Box(20, 20, 25, 25);
};

TEST(S2PolygonTest, NestingFollowsContainmentWhateverTheOrder) {
  const nested_t n;
  // Each case: the input order and the expected order with depths.
  struct case_t {
    std::vector<const std::vector<S2Point> *> input;
    std::vector<const std::vector<S2Point> *> order;
    std::vector<int> depths;
  };
  const case_t cases[] = {
      {{&n.shell, &n.hole1, &n.hole2}, {&n.shell, &n.hole1, &n.hole2}, {0, 1, 1}},
      // The shell, inserted last, takes both holes as children in their input order.
      {{&n.hole1, &n.hole2, &n.shell}, {&n.shell, &n.hole1, &n.hole2}, {0, 1, 1}},
      {{&n.island, &n.shell, &n.hole1}, {&n.shell, &n.hole1, &n.island}, {0, 1, 2}},
      {{&n.other, &n.hole2, &n.island, &n.shell, &n.hole1},
       {&n.other, &n.shell, &n.hole2, &n.hole1, &n.island},
       {0, 0, 1, 1, 2}},
  };
  for (const case_t &c : cases) {
    std::vector<S2Loop *> loops;
    for (const auto *v : c.input) {
      loops.push_back(new S2Loop(*v));
    }
    S2Polygon polygon(&loops);
    EXPECT_TRUE(loops.empty());
    ASSERT_EQ(static_cast<int>(c.order.size()), polygon.num_loops());
    for (int k = 0; k < polygon.num_loops(); ++k) {
      EXPECT_EQ(*c.order[k], VerticesOf(*polygon.loop(k))) << k;
      EXPECT_EQ(c.depths[k], polygon.loop(k)->nesting_depth()) << k;
    }
    EXPECT_TRUE(polygon.has_holes());
    EXPECT_TRUE(polygon.CheckLoopSet());
  }
}

TEST(S2PolygonTest, NavigationAreaAndBound) {
  const nested_t n;
  std::vector<S2Loop *> loops{new S2Loop(n.shell), new S2Loop(n.hole1), new S2Loop(n.island),
                              new S2Loop(n.hole2), new S2Loop(n.other)};
  S2Polygon polygon(&loops);
  // shell, hole1, island, hole2, other
  const int parents[] = {-1, 0, 1, 0, -1};
  const int last_descendants[] = {3, 2, 2, 3, 4};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(parents[k], polygon.ParentIndex(k)) << k;
    EXPECT_EQ(last_descendants[k], polygon.LastDescendantIndex(k)) << k;
  }
  EXPECT_EQ(4, polygon.LastDescendantIndex(-1));
  EXPECT_EQ(20, polygon.VertexCount());
  double area = 0;
  for (const auto *v : {&n.shell, &n.island, &n.other}) {
    area += S2Loop(*v).EnclosedArea();
  }
  for (const auto *v : {&n.hole1, &n.hole2}) {
    area -= S2Loop(*v).EnclosedArea();
  }
  EXPECT_NEAR(area, polygon.Area(), 1e-15);
  // Shells alone make the bound; the island lies inside the shell's anyway.
  EXPECT_EQ(S2Loop(n.shell).CoveringRect().UnionWith(S2Loop(n.other).CoveringRect()), polygon.bound());

  // Points: odd numbers of enclosing loops are inside.
  struct point_case_t {
    S2Point p;
    bool inside;
  };
  const point_case_t points[] = {{LL(5, 5), true},   {LL(1.5, 1.5), false}, {LL(2.5, 2.5), true},
                                 {LL(7, 7), false},  {LL(22, 22), true},    {LL(15, 15), false}};
  for (const point_case_t &c : points) {
    EXPECT_EQ(c.inside, polygon.HoldsPoint(c.p)) << c.p;
  }
}

TEST(S2PolygonTest, LoopSetValidity) {
  struct case_t {
    const char *what;
    std::vector<std::vector<S2Point>> loops;
    bool valid;
  };
  std::vector<S2Point> reversed_box = Box(0, 10, 10, 20);
  std::reverse(reversed_box.begin(), reversed_box.end());
  const case_t cases[] = {
      {"a shell and its hole", {Box(0, 0, 10, 10), Box(1, 1, 4, 4)}, true},
      {"two disjoint shells", {Box(0, 0, 10, 10), Box(20, 20, 30, 30)}, true},
      {"a shared edge in opposite directions", {Box(0, 0, 10, 10), Box(0, 10, 10, 20)}, false},
      {"a shared edge in the same direction", {Box(0, 0, 10, 10), reversed_box}, false},
      {"crossing boundaries", {Box(0, 0, 10, 10), Box(5, 5, 15, 15)}, false},
      {"more than half the sphere", {{LL(0, 0), LL(10, 0), LL(0, 10)}}, false},
  };
  for (const case_t &c : cases) {
    std::vector<S2Loop *> loops;
    for (const auto &v : c.loops) {
      loops.push_back(new S2Loop(v));
    }
    EXPECT_EQ(c.valid, S2Polygon::CheckLoopSet(loops)) << c.what;
    for (S2Loop *loop : loops) {
      delete loop;
    }
  }
}

TEST(S2PolygonTest, BorrowedLoopsStayWithTheirOwnerAndClonesOwnTheirs) {
  S2Loop loop(Box(0, 0, 1, 1));
  std::unique_ptr<S2Polygon> copy;
  {
    S2Polygon borrowed(&loop);
    EXPECT_FALSE(borrowed.owns_loops());
    EXPECT_EQ(loop.CoveringRect(), borrowed.bound());
    copy.reset(borrowed.NewCopy());
  }
  // The borrowed loop survived its polygon and the clone holds a loop of its own.
  EXPECT_TRUE(copy->owns_loops());
  EXPECT_NE(&loop, copy->loop(0));
  EXPECT_TRUE(copy->loop(0)->SameBoundary(loop));
  std::vector<S2Loop *> released;
  copy->ReleaseLoops(&released);
  EXPECT_EQ(0, copy->num_loops());
  EXPECT_TRUE(copy->bound().IsEmptyRect());
  ASSERT_EQ(1u, released.size());
  delete released[0];
}

TEST(S2PolygonTest, RecordRoundTripAndRefusals) {
  const nested_t n;
  std::vector<S2Loop *> loops{new S2Loop(n.shell), new S2Loop(n.hole1)};
  const S2Polygon polygon(&loops);
  const std::string bytes = Encoded(polygon);
  ASSERT_EQ(7 + 2 * (43 + 4 * 24) + 33, static_cast<int>(bytes.size()));
  EXPECT_EQ(std::string("\x01\x01\x01\x02\x00\x00\x00", 7), bytes.substr(0, 7));
  for (const bool in_scope : {false, true}) {
    S2Polygon back;
    Decoder decoder(bytes.data(), bytes.size());
    ASSERT_TRUE(in_scope ? back.DecodeFromInScope(&decoder) : back.DecodeFrom(&decoder));
    EXPECT_EQ(0, decoder.avail());
    EXPECT_EQ(bytes, Encoded(back));
    EXPECT_TRUE(back.BoundariesEqual(polygon));
    EXPECT_EQ(polygon.VertexCount(), back.VertexCount());
    EXPECT_TRUE(back.has_holes());
    EXPECT_EQ(1, back.loop(1)->nesting_depth());
  }
  // Every shorter record, each in a buffer of its own size, and a later version.
  for (size_t k = 0; k < bytes.size(); ++k) {
    std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(k));
    Decoder decoder(prefix.data(), prefix.size());
    S2Polygon back;
    EXPECT_FALSE(back.DecodeFrom(&decoder)) << k;
  }
  std::string later = bytes;
  later[0] = 2;
  Decoder decoder(later.data(), later.size());
  S2Polygon back;
  EXPECT_FALSE(back.DecodeFrom(&decoder));
  // A loop count that the bytes cannot hold is refused before anything is reserved.
  const std::string huge("\x01\x01\x00\xff\xff\xff\xff", 7);
  Decoder huge_decoder(huge.data(), huge.size());
  EXPECT_FALSE(back.DecodeFrom(&huge_decoder));
}

TEST(S2PolygonTest, DecodedLoopsBelongToThePolygonWhateverTheRecordSays) {
  std::vector<S2Loop *> loops{NewBox(0, 0, 1, 1), NewBox(5, 5, 6, 6)};
  const S2Polygon polygon(&loops);
  std::string bytes = Encoded(polygon);
  bytes[1] = 0;  // a writer whose polygon did not own its loops
  auto back = std::make_unique<S2Polygon>();
  Decoder decoder(bytes.data(), bytes.size());
  ASSERT_TRUE(back->DecodeFrom(&decoder));
  EXPECT_TRUE(back->owns_loops());
  // Decoding again releases the first loops; the leak checker of the sanitized build sees any that stay.
  Decoder again(bytes.data(), bytes.size());
  ASSERT_TRUE(back->DecodeFrom(&again));
  EXPECT_EQ(2, back->num_loops());
}

TEST(S2PolygonTest, ContainmentAndIntersectionOfPolygons) {
  const auto make = [](std::vector<std::vector<S2Point>> rings) {
    std::vector<S2Loop *> loops;
    for (const auto &r : rings) {
      loops.push_back(new S2Loop(r));
    }
    return std::make_unique<S2Polygon>(&loops);
  };
  const auto with_hole = make({Box(0, 0, 10, 10), Box(4, 4, 6, 6)});
  struct case_t {
    const char *what;
    std::vector<std::vector<S2Point>> b;
    bool contains;
    bool intersects;
  };
  const case_t cases[] = {
      {"a square away from the hole", {Box(1, 1, 2, 2)}, true, true},
      {"a square over the hole", {Box(3, 3, 7, 7)}, false, true},
      {"a square inside the hole", {Box(4.5, 4.5, 5.5, 5.5)}, false, false},
      {"a square crossing the hole's boundary", {Box(5, 5, 8, 8)}, false, true},
      {"a square crossing the shell", {Box(8, 8, 12, 12)}, false, true},
      {"a square far away", {Box(30, 30, 31, 31)}, false, false},
      {"a shell with a hole of its own", {Box(1, 1, 3, 3), Box(1.5, 1.5, 2.5, 2.5)}, true, true},
      {"a shell around the hole with a hole around it too", {Box(3, 3, 7, 7), Box(3.5, 3.5, 6.5, 6.5)}, true, true},
  };
  for (const case_t &c : cases) {
    const auto b = make(c.b);
    EXPECT_EQ(c.contains, with_hole->ContainsPolygon(*b)) << c.what;
    EXPECT_EQ(c.intersects, with_hole->IntersectsPolygon(*b)) << c.what;
    EXPECT_EQ(c.intersects, b->IntersectsPolygon(*with_hole)) << c.what;
  }
  // A shell strictly enclosing b's shell contains b whether or not b has a hole.
  const auto plain = make({Box(0, 0, 10, 10)});
  EXPECT_TRUE(plain->ContainsPolygon(*make({Box(3, 3, 7, 7), Box(4, 4, 6, 6)})));
}

TEST(S2PolygonTest, CellsAndNearestPoints) {
  std::vector<S2Loop *> loops{NewBox(0, 0, 10, 10), NewBox(4, 4, 6, 6)};
  const S2Polygon polygon(&loops);
  const S2Cell in_shell(S2CellId::FromUnitPoint(LL(2, 2)).ParentAt(12));
  const S2Cell in_hole(S2CellId::FromUnitPoint(LL(5, 5)).ParentAt(12));
  const S2Cell far(S2CellId::FromUnitPoint(LL(-40, 100)).ParentAt(12));
  EXPECT_TRUE(polygon.HoldsWholeCell(in_shell));
  EXPECT_TRUE(polygon.CouldIntersectCell(in_shell));
  EXPECT_FALSE(polygon.HoldsWholeCell(in_hole));
  EXPECT_FALSE(polygon.CouldIntersectCell(in_hole));
  EXPECT_FALSE(polygon.HoldsWholeCell(far));
  EXPECT_FALSE(polygon.CouldIntersectCell(far));

  // Inside: the point itself, bit for bit. Outside: the nearest point of the nearest side.
  const S2Point inside = LL(1.25, 3.75);
  EXPECT_EQ(inside, polygon.ClosestPoint(inside));
  const S2Point in_hole_point = LL(5, 4.5);
  EXPECT_LT(AngleBetween(polygon.ClosestPoint(in_hole_point), LL(5, 4)), 1e-4);
  const S2Point west = LL(5, -3);
  EXPECT_LT(AngleBetween(polygon.ClosestPoint(west), LL(5, 0)), 1e-3);
  // Without loops there is no boundary: the point comes back unchanged.
  const S2Polygon empty;
  EXPECT_EQ(west, empty.ClosestPoint(west));
}

// A polygon keeps the loop of the cell it was asked about last: cells asked in turn, again and alternately, get the
// answers of a polygon that never saw another cell.
TEST(S2PolygonTest, CellAnswersDoNotDependOnTheCellsAskedBefore) {
  const auto make = [] {
    std::vector<S2Loop *> loops{NewBox(0, 0, 10, 10), NewBox(4, 4, 6, 6)};
    return std::make_unique<S2Polygon>(&loops);
  };
  const std::unique_ptr<S2Polygon> asked = make();
  std::vector<S2Cell> cells;
  for (int k = 0; k <= 24; ++k)
    cells.emplace_back(S2CellId::FromUnitPoint(LL(5, -1 + 0.5 * k)).ParentAt(k % 2 == 0 ? 10 : 7));
  int held = 0, met = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // In the second round every cell is asked after its neighbour, in the third twice in a row.
      const S2Cell &cell = round == 1 ? cells[(i * 7) % cells.size()] : cells[i];
      const bool holds = make()->HoldsWholeCell(cell);
      const bool meets = make()->CouldIntersectCell(cell);
      EXPECT_EQ(meets, asked->CouldIntersectCell(cell)) << round << " " << i;
      EXPECT_EQ(holds, asked->HoldsWholeCell(cell)) << round << " " << i;
      if (round == 2) {
        EXPECT_EQ(holds, asked->HoldsWholeCell(cell)) << i;
      }
      held += holds ? 1 : 0;
      met += meets ? 1 : 0;
    }
  }
  // The cells go from outside the shell through it and the hole: each answer is given both ways.
  EXPECT_GT(held, 0);
  EXPECT_GT(met, held);
  EXPECT_LT(met, 3 * static_cast<int>(cells.size()));
}

TEST(S2PolygonTest, HolesAndBoundaryComparisons) {
  // A hole touching its shell at one vertex, and at two.
  const std::vector<S2Point> shell = Box(0, 0, 10, 10);
  std::vector<S2Loop *> one{new S2Loop(shell), new S2Loop({LL(0, 0), LL(5, 6), LL(6, 5)})};
  const S2Polygon touching_once(&one);
  EXPECT_TRUE(touching_once.HolesAreNormalized());
  std::vector<S2Loop *> two{new S2Loop(shell), new S2Loop({LL(0, 0), LL(5, 5), LL(10, 10), LL(6, 4)})};
  const S2Polygon touching_twice(&two);
  EXPECT_FALSE(touching_twice.HolesAreNormalized());

  // Equal up to rotation and loop order; different loop counts never equal.
  std::vector<S2Point> rotated = shell;
  std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
  std::vector<S2Loop *> a_loops{new S2Loop(shell), NewBox(20, 20, 21, 21)};
  std::vector<S2Loop *> b_loops{NewBox(20, 20, 21, 21), new S2Loop(rotated)};
  const S2Polygon a(&a_loops);
  const S2Polygon b(&b_loops);
  EXPECT_TRUE(a.BoundariesEqual(b));
  EXPECT_TRUE(a.BoundariesApproxEqual(b, 1e-15));
  EXPECT_TRUE(a.BoundariesNear(b, 1e-15));
  std::vector<S2Loop *> single{new S2Loop(shell)};
  const S2Polygon c(&single);
  EXPECT_FALSE(a.BoundariesEqual(c));
}

TEST(S2PolygonTest, WindingOfTheInputDoesNotChangeThePointSet) {
  // The same ring written both ways round, each made to cover at most half the sphere; enough vertices that its
  // point tests go through the edge index, checked against a count of crossings from a point outside.
  constexpr int kVertices = 2400;
  std::mt19937_64 random(46);
  std::vector<S2Point> ring;
  for (int k = 0; k < kVertices; ++k) {
    const double a = 2 * M_PI * k / kVertices;
    ring.push_back(LL(20 * std::sin(a) * (1 + 0.3 * std::sin(5 * a)), 30 * std::cos(a)));
  }
  std::vector<S2Point> clockwise(ring.rbegin(), ring.rend());
  auto *ccw_loop = new S2Loop(ring);
  auto *cw_loop = new S2Loop(clockwise);
  ccw_loop->MakeAtMostHalf();
  cw_loop->MakeAtMostHalf();
  std::vector<S2Loop *> l1{ccw_loop, NewBox(-2, -2, 2, 2)};
  std::vector<S2Loop *> l2{cw_loop, NewBox(-2, -2, 2, 2)};
  const S2Polygon a(&l1);
  const S2Polygon b(&l2);
  const S2Loop hole(Box(-2, -2, 2, 2));
  const S2Point outside = LL(-60, 0);
  std::uniform_real_distribution<double> lat(-30, 30);
  std::uniform_real_distribution<double> lng(-40, 40);
  for (int k = 0; k < kWindingQueries; ++k) {
    const S2Point p = k % 2 == 0 ? RandomPoint(random) : LL(lat(random), lng(random));
    bool inside = false;
    for (int i = 0; i < kVertices; ++i) {
      inside ^= EdgesCrossIncludingVertices(outside, p, ring[i], ring[(i + 1) % kVertices]);
    }
    inside = inside && !hole.HoldsPoint(p);
    ASSERT_EQ(inside, a.HoldsPoint(p)) << p;
    ASSERT_EQ(inside, b.HoldsPoint(p)) << p;
  }
  EXPECT_FALSE(a.HoldsPoint(LL(0, 0)));
  EXPECT_TRUE(a.HoldsPoint(LL(10, 0)));
}

}  // namespace s2polygon_test
}  // namespace
}  // namespace geo
