// Edge indexes: when they build, how edges are filed, and that the candidates of a query hold every edge that
// crosses it.

#include "geo/kernel/s2edgeindex.hpp"

#include <gtest/gtest.h>

#include <random>

#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2latlng.hpp"

namespace geo {
namespace {
namespace s2edgeindex_test {

#ifdef QM_SANITIZED
// Checks an edge index through the cursor that queries it. The subclass below supplies the edges
// of a random chain; a cursor is started with a query edge, which can make the index build itself,
// then advanced to its end over the candidate edge numbers. One test pins the edge and query
// counts at which a build happens, one covers the static covering and crossing helpers, and the
// last compares candidates with direct crossing tests. The constant is the number of random chains
// in that last test, fewer under the sanitizers.
constexpr int kIndexes = 5;
#else
constexpr int kIndexes = 20;
#endif

// The edges between consecutive points of a chain.
class chain_index_t : public S2EdgeIndex {
 public:
  explicit chain_index_t(std::vector<S2Point> points) : points_(std::move(points)) {}
  // A chain of n + 1 points has n edges, so there must be at least one point for the count not to
  // be negative.
  int EdgeCount() const override { return static_cast<int>(points_.size()) - 1; }
  const S2Point &EdgeStart(int i) const override { return points_[i]; }
  const S2Point &EdgeEnd(int i) const override { return points_[i + 1]; }

 private:
  std::vector<S2Point> points_;
};

// Shifts each coordinate by at most the radius and projects back to the sphere, so before
// projection a point can be up to sqrt(3) times the radius away. A zero centre with radius 1 gives
// a random direction.
S2Point RandomPointNear(std::mt19937_64 &random, const S2Point &centre, double radius) {
  std::uniform_real_distribution<double> u(-1, 1);
  return (centre + radius * S2Point(u(random), u(random), u(random))).Normalized();
}

std::vector<S2Point> RandomChain(std::mt19937_64 &random, int n, const S2Point &centre, double radius) {
  std::vector<S2Point> points;
  for (int k = 0; k <= n; ++k) {
    points.push_back(RandomPointNear(random, centre, radius));
  }
  return points;
}

TEST(S2EdgeIndexTest, BuildsOnlyWhenItPays) {
  std::mt19937_64 random(4660);
  const S2Point centre = S2LatLngPoint(0.3, 0.4).ToUnitPoint();
  chain_index_t small(RandomChain(random, 100, centre, 0.1));
  S2EdgeCandidateCursor small_cursor(&small);
  // 100 edges stay unbuilt however many of these 200 queries run, while the 101 edges below are
  // enough for a build.
  for (int q = 0; q < 200; ++q) {
    small_cursor.Start(centre, S2Point(1, 0, 0));
    EXPECT_FALSE(small.IsBuilt());
  }
  // Unbuilt: every edge in order.
  int expected = 0;
  for (; !small_cursor.AtEnd(); small_cursor.Advance(), ++expected) {
    EXPECT_EQ(expected, small_cursor.EdgeNumber());
  }
  EXPECT_EQ(100, expected);

  chain_index_t large(RandomChain(random, 101, centre, 0.1));
  S2EdgeCandidateCursor cursor(&large);
  for (int q = 1; q <= 30; ++q) {
    cursor.Start(centre, S2Point(1, 0, 0));
    EXPECT_FALSE(large.IsBuilt()) << q;
  }
  // The first 30 queries leave the index unbuilt and the 31st builds it. Announcing 31 queries
  // after the clear builds it at once, without any query being run.
  cursor.Start(centre, S2Point(1, 0, 0));
  EXPECT_TRUE(large.IsBuilt());
  large.Clear();
  EXPECT_FALSE(large.IsBuilt());
  large.ExpectQueries(31);
  EXPECT_TRUE(large.IsBuilt());
}

TEST(S2EdgeIndexTest, CoveringsAndHelpers) {
  const S2Point p = S2LatLngPoint(0.1, 0.2).ToUnitPoint();
  std::vector<S2CellId> cover;
  // An edge of no length gets the finest covering: level 29, with the same cells in the same order
  // as those around the nearest level 29 vertex. The vector is reused below without being cleared,
  // so each call must replace its contents.
  EXPECT_EQ(29, S2EdgeIndex::EdgeCovering(p, p, true, &cover));
  std::vector<S2CellId> around;
  S2CellId::FromUnitPoint(p).NeighboursAroundVertex(29, &around);
  EXPECT_EQ(around, cover);
  // Edges of face size or more, across faces: the six faces.
  EXPECT_EQ(0, S2EdgeIndex::EdgeCovering(S2Point(1, 0, 0), S2Point(0, 0, 1), true, &cover));
  EXPECT_EQ(6u, cover.size());
  // An edge of ideal level at most 2 within one face: its single containing cell.
  const S2Point a = FaceUVToPoint(0, -0.5, -0.5).Normalized(), b = FaceUVToPoint(0, 0.5, 0.5).Normalized();
  const int level = S2EdgeIndex::EdgeCovering(a, b, true, &cover);
  ASSERT_EQ(1u, cover.size());
  EXPECT_EQ(level, cover[0].LevelOf());
  EXPECT_TRUE(cover[0].ContainsId(S2CellId::FromUnitPoint(a)));

  EXPECT_EQ(S2CellId::FromUnitPoint(p), S2EdgeIndex::SmallestCommonCell({p, p}));
  // The two points lie on different cube faces, so no cell holds both and the past-the-end id
  // stands for that.
  EXPECT_EQ(S2CellId::PastEnd(), S2EdgeIndex::SmallestCommonCell({S2Point(1, 0, 0), S2Point(0, 1, 0)}));
  const S2CellId common = S2EdgeIndex::SmallestCommonCell({a, b});
  EXPECT_TRUE(common.ContainsId(S2CellId::FromUnitPoint(a)));
  EXPECT_TRUE(common.ContainsId(S2CellId::FromUnitPoint(b)));
  EXPECT_FALSE(common.FirstChild().ContainsId(S2CellId::FromUnitPoint(a)) &&
               common.FirstChild().ContainsId(S2CellId::FromUnitPoint(b)));

  const S2Point c = S2LatLngPoint(0.5, 0.5).ToUnitPoint(), d = S2LatLngPoint(-0.5, 0.9).ToUnitPoint();
  EXPECT_TRUE(S2EdgeIndex::EdgesCrossLoosely(p, c, c, d));
  // The third point is only about 7e-16 off the equator edge, on the same side as the pole, and
  // still counts as a crossing. At about 0.07 off, in the next check, it no longer does.
  EXPECT_TRUE(S2EdgeIndex::EdgesCrossLoosely(S2Point(1, 0, 0), S2Point(0, 1, 0), S2Point(1, 1, 1e-15).Normalized(),
                                             S2Point(0, 0, 1)));
  EXPECT_FALSE(S2EdgeIndex::EdgesCrossLoosely(S2Point(1, 0, 0), S2Point(0, 1, 0), S2Point(1, 1, 0.1).Normalized(),
                                              S2Point(0, 0, 1)));
}

TEST(S2EdgeIndexTest, CandidatesHoldEveryCrossingEdge) {
  std::mt19937_64 random(4661);
  for (int n = 0; n < kIndexes; ++n) {
    const S2Point centre = RandomPointNear(random, S2Point(0, 0, 0), 1);
    // The radius runs from 1 down to 2^-11, about 0.0005.
    const double radius = std::ldexp(1.0, -static_cast<int>(random() % 12));
    // Long and short edges mixed, so that crowded cells are split.
    chain_index_t index(RandomChain(random, 300 + static_cast<int>(random() % 300), centre, radius));
    // Forces the build before the first query; an unbuilt index would offer every edge and the
    // test would pass without using the cells.
    index.ExpectQueries(1000);
    ASSERT_TRUE(index.IsBuilt());
    S2EdgeCandidateCursor cursor(&index);
    for (int q = 0; q < 100; ++q) {
      const S2Point a = RandomPointNear(random, centre, radius);
      const S2Point b = (q % 4 == 0) ? RandomPointNear(random, centre, 1) : RandomPointNear(random, centre, radius);
      std::vector<int> candidates;
      // Strictly rising numbers mean no duplicates, and they give the sorted order that the binary
      // search below relies on.
      int previous = -1;
      for (cursor.Start(a, b); !cursor.AtEnd(); cursor.Advance()) {
        EXPECT_GT(cursor.EdgeNumber(), previous);
        previous = cursor.EdgeNumber();
        candidates.push_back(cursor.EdgeNumber());
      }
      for (int i = 0; i < index.EdgeCount(); ++i) {
        // A result of 0, a shared vertex, must be among the candidates too. Extra candidates are
        // allowed, so only missing ones fail.
        if (ClassifyEdgeCrossing(a, b, index.EdgeStart(i), index.EdgeEnd(i)) >= 0) {
          EXPECT_TRUE(std::binary_search(candidates.begin(), candidates.end(), i)) << i;
        }
      }
    }
  }
}

}  // namespace s2edgeindex_test
}  // namespace
}  // namespace geo
