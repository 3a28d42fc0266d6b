// Cell unions: the edge cases of normalising, covering ranges and splitting, and the set operations, queries and
// growth against membership worked out cell by cell.

#include "geo/kernel/s2cellunion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"

namespace geo {
namespace {
namespace s2cellunion_test {

S2CellId RandomCell(std::mt19937_64 &random, int level) {
  return S2CellId::FromFaceAndPosition(static_cast<int>(random() % 6), random() & ((uint64_t{1} << 61) - 1), level);
}

// A union of clustered cells: descendants of one cell at several levels, so that siblings and containment occur.
std::vector<S2CellId> RandomIds(std::mt19937_64 &random) {
  // The root is at level 0 to 7 and members are at most five levels deeper, so no id is finer than
  // level 12. The growth test depends on this.
  const S2CellId root = RandomCell(random, static_cast<int>(random() % 8));
  std::vector<S2CellId> ids;
  // May be 0, so callers must cope with an empty list.
  const int n = static_cast<int>(random() % 40);
  for (int k = 0; k < n; ++k) {
    const int level = std::min(30, root.LevelOf() + static_cast<int>(random() % 6));
    // Leaf ids are odd and two apart. A face runs from 1 to 2^61 - 1 above its base, which gives
    // 2^60 leaves.
    const uint64_t leaves = (root.RangeLast().id() - root.RangeFirst().id()) / 2 + 1;
    // Picking a leaf first and then its ancestor yields a valid cell inside the root at any of the
    // levels. Repeats are possible.
    ids.push_back(S2CellId(root.RangeFirst().id() + 2 * (random() % leaves)).ParentAt(level));
  }
  return ids;
}

// Membership of a leaf by a linear walk over the ids.
bool Holds(const std::vector<S2CellId> &ids, S2CellId leaf) {
  // Needs no order and accepts repeated or nested ids, so it can judge the raw input lists
  // independently of normalising.
  return std::any_of(ids.begin(), ids.end(), [leaf](S2CellId id) { return id.ContainsId(leaf); });
}

// Checks both halves of the normal form: cells ascending with disjoint leaf ranges, and no four
// siblings left that their parent could replace.
void ExpectNormalised(const S2CellUnion &u) {
  for (size_t k = 1; k < u.size(); ++k) {
    EXPECT_LT(u.cell(k - 1), u.cell(k));
    EXPECT_LT(u.cell(k - 1).RangeLast(), u.cell(k).RangeFirst());
  }
  // In a sorted, disjoint list nothing can stand between siblings, so looking at each run of four
  // consecutive cells is enough.
  for (size_t k = 3; k < u.size(); ++k) {
    const S2CellId parent = u.cell(k).ParentOneLevelUp();
    // Face cells are exempt, having no parent to merge into.
    const bool siblings = !u.cell(k).IsFaceCell() && u.cell(k - 3) == parent.FirstChild() &&
                          u.cell(k) == parent.FirstChild().StepAlongCurve(3) &&
                          u.cell(k - 2) == parent.FirstChild().NextAtLevel() &&
                          u.cell(k - 1) == parent.FirstChild().StepAlongCurve(2);
    EXPECT_FALSE(siblings) << parent;
  }
}

TEST(S2CellUnionTest, EdgeCases) {
  const S2CellId parent = S2CellId::FromFaceLeaf(3, 1000, 2000).ParentAt(12);
  std::vector<S2CellId> children;
  for (S2CellId c = parent.FirstChild(); c != parent.PastLastChild(); c = c.NextAtLevel()) {
    children.push_back(c);
  }
  S2CellUnion u;
  u.AssignRaw({children[2], children[0], children[3], children[1]});
  EXPECT_TRUE(u.NormalizeCells());
  EXPECT_EQ(std::vector<S2CellId>{parent}, u.cells());
  std::vector<S2CellId> faces;
  for (int f = 5; f >= 0; --f) {
    faces.push_back(S2CellId::FaceCell(f));
  }
  u.AssignRaw(faces);
  // The result tells whether the list got shorter, not whether it was reordered: the faces come in
  // descending and leave ascending, yet this is false.
  EXPECT_FALSE(u.NormalizeCells());
  EXPECT_EQ(6u, u.size());
  EXPECT_EQ(S2CellId::FaceCell(0), u.cell(0));
  const std::vector<S2CellId> plain = {children[0], children[2]};
  u.AssignRaw(plain);
  EXPECT_FALSE(u.NormalizeCells());
  EXPECT_EQ(plain, u.cells());
  // The parent absorbs its own first leaf, its child and its duplicate.
  u.AssignAndNormalize({parent.RangeFirst(), parent, parent, children[1]});
  EXPECT_EQ(std::vector<S2CellId>{parent}, u.cells());
  // Three siblings and a fourth cell that completes a deeper set: merging repeats upwards.
  u.AssignAndNormalize({children[0], children[1], children[2], children[3].FirstChild(),
                        children[3].FirstChild().NextAtLevel(), children[3].FirstChild().StepAlongCurve(2),
                        children[3].FirstChild().StepAlongCurve(3)});
  // The four grandchildren first merge into children[3], which then completes the set of four
  // under the parent.
  EXPECT_EQ(std::vector<S2CellId>{parent}, u.cells());

  EXPECT_TRUE(u.ContainsId(children[2]));
  EXPECT_TRUE(u.ContainsId(children[2].RangeLast()));
  // The union covers only a quarter of this ancestor, so it intersects it without containing it.
  EXPECT_FALSE(u.ContainsId(parent.ParentOneLevelUp()));
  EXPECT_TRUE(u.IntersectsId(parent.ParentOneLevelUp()));
  EXPECT_FALSE(u.IntersectsId(parent.NextAtLevel()));
  // A level 12 cell has 4^(30 - 12) = 2^36 leaves.
  EXPECT_EQ(uint64_t{1} << 36, u.LeafCount());

  // Both ends of the range are included, so a face's first and last leaf give back the whole face,
  // and equal ends give a single leaf.
  u.AssignRangeCover(S2CellId::FaceCell(0).RangeFirst(), S2CellId::FaceCell(0).RangeLast());
  EXPECT_EQ(std::vector<S2CellId>{S2CellId::FaceCell(0)}, u.cells());
  u.AssignRangeCover(children[1].RangeFirst(), children[1].RangeFirst());
  EXPECT_EQ(std::vector<S2CellId>{children[1].RangeFirst()}, u.cells());
  u.AssignRangeCover(S2CellId::FaceCell(0).RangeFirst(), S2CellId::FaceCell(5).RangeLast());
  EXPECT_EQ(6u, u.size());
  EXPECT_EQ(uint64_t{6} << 60, u.LeafCount());

  std::vector<S2CellId> out;
  u.AssignRaw({S2CellId::FaceCell(0)});
  // The arguments are the minimum level and the level step. Level 0 already fits a step of 2 and
  // stays whole, while the level 1 cell below must go down to level 2, making four.
  u.SplitToLevels(0, 2, &out);
  EXPECT_EQ(std::vector<S2CellId>{S2CellId::FaceCell(0)}, out);
  u.AssignRaw({S2CellId::FaceCell(0).FirstChild()});
  // The vector still holds the earlier result, and the size of 4 shows that it is replaced, not
  // appended to.
  u.SplitToLevels(0, 2, &out);
  EXPECT_EQ(4u, out.size());
  EXPECT_EQ(2, out[0].LevelOf());
  const S2CellId level3 = parent.ParentAt(3);
  u.AssignRaw({level3});
  u.SplitToLevels(5, 1, &out);
  // Going from level 3 to level 5 gives 4 * 4 cells, in curve order without gaps.
  ASSERT_EQ(16u, out.size());
  EXPECT_EQ(level3.FirstChildAt(5), out[0]);
  for (size_t k = 1; k < out.size(); ++k) {
    EXPECT_EQ(out[k - 1].NextAtLevel(), out[k]);
  }

  u.AssignRaw({S2CellId::FaceCell(2)});
  u.GrowByRadius(1.0, 5);
  EXPECT_EQ(6u, u.size());
  // A level 10 cell is 2^20 leaves wide, so this leaf is in column 3 and row 5, far from the
  // face's borders.
  u.AssignRaw({S2CellId::FromFaceLeaf(1, (3 << 20) + 12345, (5 << 20) + 67890)});
  u.GrowByNeighbours(10);
  // The leaf is first widened to its level 10 ancestor: that cell and its eight neighbours, with
  // 2^40 leaves each.
  EXPECT_EQ(9 * (uint64_t{1} << 40), u.LeafCount());
  ExpectNormalised(u);
  u.AssignRaw({S2CellId::FromFaceLeaf(0, 0, 0)});
  u.GrowByNeighbours(10);
  EXPECT_EQ(8 * (uint64_t{1} << 40), u.LeafCount());  // at a cube corner one diagonal neighbour is missing

  S2CellUnion empty;
  EXPECT_TRUE(empty.CoveringCap().IsEmptyCap());
  EXPECT_TRUE(empty.CoveringRect().IsEmptyRect());
  EXPECT_EQ(0, empty.TrueArea());
  S2CellUnion all;
  all.AssignAndNormalize(faces);
  // The six face centres cancel out, so no mean direction exists and a fixed axis is expected.
  EXPECT_EQ(S2Point(1, 0, 0), all.CoveringCap().AxisOf());
  EXPECT_TRUE(all.CoveringCap().IsFullCap());
  EXPECT_NEAR(4 * M_PI, all.TrueArea(), 1e-12);
  EXPECT_NEAR(4 * M_PI, all.MeanBasedArea(), 1e-12);
  S2CellUnion x;
  x.AssignAndNormalize({children[0], children[3]});
  S2CellUnion r;
  r.AssignDifferenceOf(x, x);
  EXPECT_EQ(0u, r.size());
  r.AssignIntersectionOf(x, empty);
  EXPECT_EQ(0u, r.size());
  S2CellUnion a, b;
  a.AssignRaw({children[0], children[1]});
  b.AssignRaw({children[2], children[3]});
  // Neither input has a full set of siblings. Only together do they merge into the parent.
  r.AssignUnionOf(a, b);
  EXPECT_EQ(std::vector<S2CellId>{parent}, r.cells());
  // An id lying inside the union comes back as itself; in the next case the id is larger than the
  // cells, and the cells come back.
  r.AssignIntersectionWithId(all, parent);
  EXPECT_EQ(std::vector<S2CellId>{parent}, r.cells());
  r.AssignIntersectionWithId(x, parent);
  EXPECT_EQ(x.cells(), r.cells());
  // The caller owns the copy, so it goes straight into a unique_ptr.
  std::unique_ptr<S2CellUnion> copy(x.NewCopy());
  EXPECT_TRUE(copy->SameCells(x));
  std::vector<S2CellId> released;
  // Hands the cells over and leaves the union empty.
  copy->Release(&released);
  EXPECT_EQ(0u, copy->size());
  EXPECT_EQ(x.cells(), released);
}

TEST(S2CellUnionTest, SetOperationsAgainstMembership) {
  std::mt19937_64 random(4650);
  for (int n = 0; n < 300; ++n) {
    std::vector<S2CellId> x_ids = RandomIds(random);
    std::vector<S2CellId> y_ids = RandomIds(random);
    // Often overlapping: part of y drawn near x.
    if (!x_ids.empty() && (random() & 1)) {
      for (int k = 0; k < 5; ++k) {
        y_ids.push_back(x_ids[random() % x_ids.size()].ParentAt(std::max(0, x_ids[0].LevelOf() - 1)).FirstChild());
        // Starting from the first leaf makes every level reachable, so this can add a cell finer
        // than the one it was drawn from.
        y_ids.push_back(x_ids[random() % x_ids.size()].RangeFirst().ParentAt(std::min(30, x_ids[0].LevelOf() + 2)));
      }
    }
    S2CellUnion x, y;
    x.AssignAndNormalize(x_ids);
    y.AssignAndNormalize(y_ids);
    ExpectNormalised(x);
    ExpectNormalised(y);
    S2CellUnion both, either, minus;
    both.AssignIntersectionOf(x, y);
    either.AssignUnionOf(x, y);
    minus.AssignDifferenceOf(x, y);
    ExpectNormalised(both);
    ExpectNormalised(either);
    ExpectNormalised(minus);
    // Leaves in both unions are counted twice on the left, once in each term on the right.
    EXPECT_EQ(x.LeafCount() + y.LeafCount(), either.LeafCount() + both.LeafCount());
    EXPECT_EQ(x.LeafCount(), minus.LeafCount() + both.LeafCount());
    EXPECT_EQ(!both.cells().empty(), x.IntersectsUnion(y));
    // y is contained exactly when intersecting with it changes nothing. Comparing cell lists is
    // enough because both are normalised, and a region has one normal form.
    EXPECT_EQ(both.SameCells(y), x.ContainsUnion(y));
    std::vector<S2CellId> split;
    x.SplitToLevels(3, 3, &split);
    S2CellUnion resplit;
    resplit.AssignAndNormalize(split);
    EXPECT_TRUE(resplit.SameCells(x));
    for (S2CellId id : split) {
      // Starting at 3 with a step of 3 allows levels 3, 6, 9 and so on: a level 4 cell becomes
      // sixteen at level 6.
      EXPECT_EQ(0, (id.LevelOf() - 3) % 3 == 0 || id.LevelOf() == 30 ? 0 : 1) << id;
    }
    // Membership of sampled leaves, inside the cells and just outside them.
    for (int k = 0; k < 30; ++k) {
      const std::vector<S2CellId> &from = (k & 1) ? x_ids : y_ids;
      if (from.empty()) {
        continue;
      }
      const S2CellId cell = from[random() % from.size()];
      // Every third sample is the leaf just past the cell's end, where an off-by-one in a range
      // search would show.
      const S2CellId leaf = (k % 3 == 0) ? cell.RangeLast().NextAtLevel() : cell.RangeFirst();
      // Past the last cell of face 5 there is no leaf left.
      if (!leaf.is_valid()) {
        continue;
      }
      const bool in_x = Holds(x_ids, leaf);
      const bool in_y = Holds(y_ids, leaf);
      EXPECT_EQ(in_x, x.ContainsId(leaf));
      EXPECT_EQ(in_x && in_y, both.ContainsId(leaf));
      EXPECT_EQ(in_x || in_y, either.ContainsId(leaf));
      EXPECT_EQ(in_x && !in_y, minus.ContainsId(leaf));
      EXPECT_EQ(in_x, x.HoldsPoint(leaf.CenterPoint()));
      // One level above the sampled cell, or the face itself, so the query can be larger than the
      // union's cells and must find them inside it.
      const S2CellId coarse = leaf.ParentAt(std::max(0, cell.LevelOf() - 1));
      EXPECT_EQ(std::any_of(x_ids.begin(), x_ids.end(), [&](S2CellId id) { return id.IntersectsId(coarse); }),
                x.IntersectsId(coarse));
    }
  }
}

TEST(S2CellUnionTest, GrowthAndBoundsHoldTheirPoints) {
  std::mt19937_64 random(4651);
  for (int n = 0; n < 100; ++n) {
    S2CellUnion u;
    u.AssignAndNormalize(RandomIds(random));
    // An empty union has no cell to sample, and the remainder by its size would be undefined.
    if (u.size() == 0) {
      continue;
    }
    const S2Cap cap = u.CoveringCap();
    const S2LatLngRect rect = u.CoveringRect();
    S2CellUnion grown = u;
    // Radii run from 1 down to 2^-19 radians, so growth is tried both at the scale of faces and
    // far below it.
    const double radius = std::ldexp(1.0, -static_cast<int>(random() % 20));
    grown.GrowByRadius(radius, 4);
    EXPECT_TRUE(grown.ContainsUnion(u));
    for (int k = 0; k < 20; ++k) {
      const S2CellId cell = u.cell(random() % u.size());
      // Picks one of the cell's first 1000 leaves. Cells here are no finer than level 12 and have
      // at least 2^36 leaves, so the point is always inside.
      const S2Point p = S2CellId(cell.RangeFirst().id() + 2 * (random() % 1000)).CenterPoint();
      EXPECT_TRUE(cap.ContainsUnitPoint(p));
      EXPECT_TRUE(rect.HoldsPoint(p));
      // Within the radius of a point of the union, towards any direction: inside the grown union.
      const S2Point towards = S2Point(std::uniform_real_distribution<double>(-1, 1)(random), 0.3, -0.2).Normalized();
      // The cross product is perpendicular to p, so this moves along the tangent and projects back
      // onto the sphere. The angle covered is atan(0.999 * radius), always below the radius: about
      // 0.785 for a radius of 1.
      const S2Point near = (p + 0.999 * radius * p.CrossProd(towards).Normalized()).Normalized();
      if (AngleBetween(p, near) < radius * 0.99) {
        EXPECT_TRUE(grown.ContainsUnitPoint(near));
      }
    }
  }
}

}  // namespace s2cellunion_test
}  // namespace
}  // namespace geo
