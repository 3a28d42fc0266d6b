// The polygon builder: the edge store and its cancellations, the vertex index's level, merging and splicing
// thresholds, the splice fraction's check, and loop assembly compared as shapes.

#include "geo/kernel/s2polygonbuilder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/shapes.hpp"

namespace geo {
namespace {
namespace s2polygonbuilder_test {

using Options = S2PolygonBuilder::Options;
using EdgePairList = S2PolygonBuilder::EdgePairList;

Options Undirected() {
  Options options;
  options.set_undirected(true);
  return options;
}

Options Merging(double radius) {
  Options options;
  options.set_merge_radius(radius);
  return options;
}

TEST(S2PolygonBuilderTest, EdgeStore) {
  const S2Point a = LL(0, 0);
  const S2Point b = LL(0, 1);
  {
    S2PolygonBuilder builder{Options()};
    EXPECT_FALSE(builder.InsertEdge(a, a));
    EXPECT_FALSE(builder.ContainsEdge(a, a));
    EXPECT_TRUE(builder.InsertEdge(a, b));
    EXPECT_FALSE(builder.InsertEdge(b, a));  // cancels the stored reverse
    EXPECT_FALSE(builder.ContainsEdge(a, b));
    EXPECT_FALSE(builder.ContainsEdge(b, a));
    // The same directed edge twice is stored twice.
    EXPECT_TRUE(builder.InsertEdge(a, b));
    EXPECT_TRUE(builder.InsertEdge(a, b));
    builder.RemoveEdge(a, b);
    EXPECT_TRUE(builder.ContainsEdge(a, b));
    builder.RemoveEdge(a, b);
    EXPECT_FALSE(builder.ContainsEdge(a, b));
  }
  {
    S2PolygonBuilder builder(Undirected());
    EXPECT_TRUE(builder.InsertEdge(a, b));
    EXPECT_TRUE(builder.ContainsEdge(b, a));
    EXPECT_FALSE(builder.InsertEdge(a, b));  // the second copy of an undirected edge cancels the first
    EXPECT_FALSE(builder.ContainsEdge(a, b));
    EXPECT_FALSE(builder.ContainsEdge(b, a));
  }
  {
    Options keep;
    keep.set_xor_duplicates(false);
    S2PolygonBuilder builder(keep);
    EXPECT_TRUE(builder.InsertEdge(a, b));
    EXPECT_TRUE(builder.InsertEdge(b, a));
    EXPECT_TRUE(builder.ContainsEdge(a, b));
    EXPECT_TRUE(builder.ContainsEdge(b, a));
  }
}

TEST(S2PolygonBuilderTest, IndexLevelFollowsTheMergeRadius) {
  const struct {
    double radius;
    int level;
  } cases[] = {{0, 29}, {1.5e-15, 29}, {4.39e-10, 29}, {1e-7, 22}, {1e-4, 12}, {0.01, 5}, {0.3, 0}, {2, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.level, S2PolygonBuilder::IndexLevelForRadius(c.radius)) << c.radius;
    EXPECT_EQ(c.level, S2PolygonBuilder::VertexCellIndex(c.radius, 0.866).level()) << c.radius;
  }
}

// The merge map of the builder's vertices at the radius.
S2PolygonBuilder::VertexMergeMap Clusters(const std::vector<std::pair<S2Point, S2Point>> &edges, double radius) {
  S2PolygonBuilder builder(Merging(radius));
  for (const auto &[a, b] : edges) {
    builder.InsertEdge(a, b);
  }
  S2PolygonBuilder::VertexCellIndex index(radius, 0.866);
  S2PolygonBuilder::VertexMergeMap merges;
  builder.ClusterVertices(&index, &merges);
  return merges;
}

TEST(S2PolygonBuilderTest, MergingThresholds) {
  const S2Point far = LL(10, 10);
  const S2Point p = LL(0, 0);
  const S2Point q = LL(0, 0.01);
  // Exactly the radius apart: not merged.
  EXPECT_TRUE(Clusters({{p, far}, {q, far}}, AngleBetween(p, q)).empty());
  EXPECT_EQ(1u, Clusters({{p, far}, {q, far}}, std::nextafter(AngleBetween(p, q), 1.0)).size());
  // Three in a row 0.6 radius apart form one cluster, though the outer two are 1.2 radius apart.
  const double r = 1e-4;
  const double step = 0.6 * r * 180 / M_PI;
  const S2Point v0 = LL(1, 1);
  const S2Point v1 = LL(1, 1 + step / std::cos(M_PI / 180));
  const S2Point v2 = LL(1, 1 + 2 * step / std::cos(M_PI / 180));
  ASSERT_GT(AngleBetween(v0, v2), r);
  const auto merges = Clusters({{v0, far}, {v1, far}, {v2, far}}, r);
  ASSERT_EQ(2u, merges.size());
  const auto seed = merges.begin()->second;
  for (const auto &[from, to] : merges) {
    EXPECT_EQ(seed, to);
    EXPECT_EQ(0u, merges.count(to));
  }
}

TEST(S2PolygonBuilderTest, MergedEdgesVanishOrCancel) {
  // A thin sliver whose near vertices merge: the short edge degenerates and the long ones cancel each other.
  const S2Point a = LL(0, 0);
  const S2Point b = LL(0, 5);
  const S2Point b2 = LL(1e-9, 5);
  S2PolygonBuilder builder(Merging(1e-7));
  builder.InsertEdge(a, b);
  builder.InsertEdge(b, b2);
  builder.InsertEdge(b2, a);
  std::vector<S2Loop *> loops;
  EdgePairList leftover;
  EXPECT_TRUE(builder.BuildLoops(&loops, &leftover));
  EXPECT_TRUE(loops.empty());
  EXPECT_TRUE(leftover.empty());
  EXPECT_FALSE(builder.ContainsEdge(a, b) || builder.ContainsEdge(b, a) || builder.ContainsEdge(a, b2));
}

TEST(S2PolygonBuilderTest, SplicingThresholds) {
  const S2Point a = LL(0, 0);
  const S2Point b = LL(0, 1);
  const S2Point m = LL(1e-6, 0.5);
  const double d = DistanceToEdge(m, a, b).radians();
  // The radius whose splice distance is the vertex's distance, to the last bit.
  double radius = d / 0.866;
  while (0.866 * radius < d) {
    radius = std::nextafter(radius, 1.0);
  }
  while (0.866 * radius > d) {
    radius = std::nextafter(radius, 0.0);
  }
  ASSERT_EQ(d, 0.866 * radius);
  for (const auto &[r, spliced] : {std::pair{radius, false}, std::pair{radius * (1 + 1e-12), true}}) {
    S2PolygonBuilder::VertexCellIndex index(r, 0.866);
    index.Insert(a);
    index.Insert(b);
    index.Insert(m);
    S2Point nearest(9, 9, 9);
    EXPECT_EQ(spliced, index.FindVertexNearEdge(a, b, &nearest)) << r;
    EXPECT_EQ(m, nearest);
  }
  // The edge's own ends are never spliced into it.
  S2PolygonBuilder::VertexCellIndex ends(1e-3, 0.866);
  ends.Insert(a);
  ends.Insert(b);
  S2Point nearest(9, 9, 9);
  EXPECT_FALSE(ends.FindVertexNearEdge(a, b, &nearest));
  EXPECT_EQ(S2Point(9, 9, 9), nearest);
}

TEST(S2PolygonBuilderDeathTest, SpliceFractionBelowTheLimit) {
  Options options;
  options.set_splice_fraction(0.866);
  EXPECT_EQ(0.866, options.splice_fraction());
  EXPECT_DEATH(options.set_splice_fraction(0.87), "Fatal S2 error: .*Check failed: fraction < sqrt\\(3\\) / 2");
  EXPECT_DEATH(Options(false, true, false, 0, 0.9), "Check failed: fraction < sqrt\\(3\\) / 2");
  EXPECT_DEATH(options.set_splice_fraction(std::nan("")), "Check failed: fraction < sqrt\\(3\\) / 2");
}

// The loops a builder with the options makes of the edges, and what it left over.
struct assembly_t {
  std::vector<std::unique_ptr<S2Loop>> loops;
  EdgePairList leftover;
  bool ok;
};

assembly_t Assemble(const Options &options, const std::vector<std::pair<S2Point, S2Point>> &edges) {
  S2PolygonBuilder builder(options);
  for (const auto &[a, b] : edges) {
    builder.InsertEdge(a, b);
  }
  std::vector<S2Loop *> loops;
  assembly_t result;
  result.ok = builder.BuildLoops(&loops, &result.leftover);
  for (S2Loop *loop : loops) {
    result.loops.emplace_back(loop);
  }
  return result;
}

TEST(S2PolygonBuilderTest, LoopAssembly) {
  const S2Point a = LL(0, 0);
  const S2Point b = LL(0, 10);
  const S2Point c = LL(10, 0);
  const S2Point d = LL(-10, 20);
  const S2Point e = LL(0, 20);
  const S2Point f = LL(-20, 20);

  // A counter-clockwise triangle: the walk from a closes when it comes back to b.
  assembly_t triangle = Assemble(Options(), {{a, b}, {b, c}, {c, a}});
  EXPECT_TRUE(triangle.ok);
  ASSERT_EQ(1u, triangle.loops.size());
  EXPECT_EQ((std::vector<S2Point>{b, c, a}), VerticesOf(*triangle.loops[0]));
  EXPECT_TRUE(triangle.leftover.empty());

  // A dangling edge from a corner is the only leftover.
  assembly_t dangling = Assemble(Options(), {{a, b}, {b, c}, {c, a}, {b, d}});
  EXPECT_FALSE(dangling.ok);
  ASSERT_EQ(1u, dangling.loops.size());
  EXPECT_TRUE(dangling.loops[0]->SameBoundary(S2Loop({a, b, c})));
  EXPECT_EQ((EdgePairList{{b, d}}), dangling.leftover);

  // Two triangles sharing a vertex: a figure eight, one loop each.
  assembly_t eight = Assemble(Options(), {{a, b}, {b, c}, {c, a}, {b, f}, {f, e}, {e, b}});
  EXPECT_TRUE(eight.ok);
  ASSERT_EQ(2u, eight.loops.size());
  const S2Loop first({a, b, c});
  const S2Loop second({b, f, e});
  EXPECT_TRUE((eight.loops[0]->SameBoundary(first) && eight.loops[1]->SameBoundary(second)) ||
              (eight.loops[0]->SameBoundary(second) && eight.loops[1]->SameBoundary(first)));

  // Every edge given once each way cancels.
  assembly_t cancelled = Assemble(Options(), {{a, b}, {b, a}, {b, c}, {c, b}, {c, a}, {a, c}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.loops.empty());
  EXPECT_TRUE(cancelled.leftover.empty());

  // A single edge is a dead end at once.
  assembly_t single = Assemble(Options(), {{a, b}});
  EXPECT_FALSE(single.ok);
  EXPECT_TRUE(single.loops.empty());
  EXPECT_EQ((EdgePairList{{a, b}}), single.leftover);

  // Undirected edges of a square come out as the loop around the small side, whichever way it was traced first.
  const std::vector<S2Point> square = Box(0, 0, 5, 5);
  std::vector<std::pair<S2Point, S2Point>> sides;
  for (int k = 0; k < 4; ++k) {
    sides.emplace_back(square[(k + 1) % 4], square[k]);
  }
  assembly_t undirected = Assemble(Undirected(), sides);
  EXPECT_TRUE(undirected.ok);
  ASSERT_EQ(1u, undirected.loops.size());
  EXPECT_TRUE(undirected.loops[0]->CoversAtMostHalf());
  EXPECT_TRUE(undirected.loops[0]->SameBoundary(S2Loop(square)));
}

TEST(S2PolygonBuilderTest, RingsAsTheGeoJsonReaderAddsThem) {
  // A shell and a hole given as rings, both counter-clockwise as GeoJSON writes them, without merging.
  const S2Loop shell(Box(0, 0, 10, 10));
  std::vector<S2Point> hole_ring = Box(2, 2, 4, 4);
  S2Loop hole(hole_ring);
  for (int run = 0; run < 2; ++run) {
    S2PolygonBuilder builder(Options(false, true, false, 0, 0.866));
    builder.AddLoopEdges(shell);
    builder.AddLoopEdges(hole);
    S2Polygon polygon;
    EdgePairList leftover;
    EXPECT_TRUE(builder.AssemblePolygon(&polygon, &leftover));
    EXPECT_TRUE(leftover.empty());
    ASSERT_EQ(2, polygon.num_loops());
    // The counter-clockwise hole ring was a second shell inside the first: normalising leaves it enclosing the
    // small square, nested at depth 1.
    EXPECT_TRUE(polygon.loop(0)->SameBoundary(shell));
    EXPECT_TRUE(polygon.loop(1)->SameBoundary(hole));
    EXPECT_TRUE(polygon.CheckLoopSet(true));
    EXPECT_FALSE(polygon.HoldsPoint(LL(3, 3)));
    EXPECT_TRUE(polygon.HoldsPoint(LL(6, 6)));
  }
  // Crossing rings leave a loop set that the check refuses.
  S2PolygonBuilder builder{Options()};
  builder.AddLoopEdges(shell);
  builder.AddLoopEdges(S2Loop(Box(5, 5, 15, 15)));
  S2Polygon crossing;
  EdgePairList leftover;
  builder.AssemblePolygon(&crossing, &leftover);
  EXPECT_FALSE(leftover.empty() && crossing.CheckLoopSet(true));
}

TEST(S2PolygonBuilderTest, TheSameEdgesGiveTheSameLoopsEveryTime) {
  // Squares whose corners are jittered within the merge radius, so that merging and splicing both have work; the
  // loops that come out depend on container order, which must not change between runs.
  std::mt19937_64 random(206);
  std::uniform_real_distribution<double> jitter(-2e-7, 2e-7);
  std::vector<std::pair<S2Point, S2Point>> edges;
  double area = 0;
  for (int k = 0; k < 30; ++k) {
    const double lat = (k % 6) * 2.0;
    const double lng = (k / 6) * 2.0;
    std::vector<S2Point> corners = Box(lat, lng, lat + 2, lng + 2);
    area += S2Loop(corners).EnclosedArea();
    for (S2Point &c : corners) {
      c = (c + S2Point(jitter(random), jitter(random), jitter(random))).Normalized();
    }
    for (int i = 0; i < 4; ++i) {
      edges.emplace_back(corners[i], corners[(i + 1) % 4]);
    }
  }
  const auto run = [&edges] {
    S2PolygonBuilder builder(Merging(1e-5));
    for (const auto &[a, b] : edges) {
      builder.InsertEdge(a, b);
    }
    auto polygon = std::make_unique<S2Polygon>();
    EdgePairList leftover;
    builder.AssemblePolygon(polygon.get(), &leftover);
    return polygon;
  };
  const auto first = run();
  // The shared sides cancel: one loop around the whole grid.
  ASSERT_EQ(1, first->num_loops());
  EXPECT_NEAR(area, first->Area(), 1e-6);
  for (int again = 0; again < 3; ++again) {
    const auto other = run();
    ASSERT_EQ(first->num_loops(), other->num_loops());
    for (int k = 0; k < first->num_loops(); ++k) {
      EXPECT_EQ(VerticesOf(*first->loop(k)), VerticesOf(*other->loop(k))) << k;
    }
  }
}

TEST(S2PolygonBuilderTest, ValidationDropsBadLoopsAndRefusesBadSets) {
  Options validating;
  validating.set_validate_loops(true);
  S2PolygonBuilder builder(validating);
  builder.AddLoopEdges(S2Loop(Box(0, 0, 10, 10)));
  builder.AddLoopEdges(S2Loop(Box(5, 5, 15, 15)));
  S2Polygon polygon;
  EdgePairList leftover;
  EXPECT_FALSE(builder.AssemblePolygon(&polygon, &leftover));
  EXPECT_EQ(0, polygon.num_loops());
  EXPECT_FALSE(leftover.empty());
}

}  // namespace s2polygonbuilder_test
}  // namespace
}  // namespace geo
