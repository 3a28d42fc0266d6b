// The numbered edges of polygons and rings, in both walking directions.

#include "geo/kernel/s2polygonindex.hpp"

#include <gtest/gtest.h>

#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/shapes.hpp"

namespace geo {
namespace {
namespace s2polygonindex_test {

TEST(S2PolygonIndexTest, ShellsAndHolesWalkOppositeWays) {
  std::vector<S2Loop *> loops{NewBox(0, 0, 10, 10), new S2Loop({LL(2, 2), LL(2, 4), LL(4, 2)})};
  // The triangle is clockwise; as a hole of the box it keeps its vertices.
  const S2Polygon polygon(&loops);
  ASSERT_TRUE(polygon.loop(1)->is_hole());
  const S2Loop &shell = *polygon.loop(0);
  const S2Loop &hole = *polygon.loop(1);
  // Each case: the walking direction, the edge, and the loop and vertex numbers of its ends.
  struct case_t {
    bool reverse;
    int edge;
    const S2Loop *loop;
    int from;
    int to;
  };
  const case_t cases[] = {
      {false, 0, &shell, 0, 1}, {true, 0, &shell, 3, 2}, {false, 3, &shell, 3, 0}, {true, 3, &shell, 0, 3},
      {false, 4, &hole, 2, 1},  {true, 4, &hole, 0, 1},  {false, 6, &hole, 0, 2},  {true, 6, &hole, 2, 0},
  };
  for (const case_t &c : cases) {
    const S2PolygonIndex index(&polygon, c.reverse);
    EXPECT_EQ(7, index.EdgeCount());
    const S2Point *from;
    const S2Point *to;
    index.EdgeFromTo(c.edge, &from, &to);
    EXPECT_EQ(&c.loop->vertex(c.from), from) << c.reverse << " " << c.edge;
    EXPECT_EQ(&c.loop->vertex(c.to), to) << c.reverse << " " << c.edge;
    EXPECT_EQ(from, &index.EdgeStart(c.edge));
    EXPECT_EQ(to, &index.EdgeEnd(c.edge));
  }
}

TEST(S2PolygonIndexTest, RingsCloseOnTheirFirstPoint) {
  const std::vector<S2Point> three = {LL(0, 0), LL(0, 1), LL(1, 0)};
  const std::vector<S2Point> five = {LL(5, 5), LL(5, 6), LL(6, 6), LL(7, 6), LL(6, 5)};
  S2LoopsAsVectorsIndex index;
  index.AddRing(&three);
  index.AddRing(&five);
  ASSERT_EQ(8, index.EdgeCount());
  const struct {
    int edge;
    const S2Point *from;
    const S2Point *to;
  } cases[] = {{0, &three[0], &three[1]}, {2, &three[2], &three[0]}, {3, &five[0], &five[1]}, {7, &five[4], &five[0]}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.from, &index.EdgeStart(c.edge)) << c.edge;
    EXPECT_EQ(c.to, &index.EdgeEnd(c.edge)) << c.edge;
  }
}

}  // namespace s2polygonindex_test
}  // namespace
}  // namespace geo
