// Cell ids: the edge cases of their layout and texts, the table-driven curve mapping against the level-by-level
// rule, the hierarchy's ranges, round trips and neighbours.

#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/random_point.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace geo {
namespace {
namespace s2cellid_test {

#ifdef QM_SANITIZED
// A tenth of the count in the other branch. Only the comparison of the tables with the level rule
// loops this many times.
constexpr int kPoints = 100000;
#else
constexpr int kPoints = 1000000;
#endif

// The mask keeps the low 61 bits, so the position never reaches the three face bits above them.
// Levels 0 to 30 are used below.
S2CellId RandomCell(std::mt19937_64 &random, int level) {
  return S2CellId::FromFaceAndPosition(static_cast<int>(random() % 6), random() & ((uint64_t{1} << 61) - 1), level);
}

// The curve mapping one level at a time, with the tables written out here.
S2CellId LevelByLevel(int face, int i, int j) {
  // Rows are orientations, columns the bit of i followed by the bit of j. Bit 0 of the orientation
  // swaps i and j, and bit 1 inverts both: row 2 is row 0 read backwards.
  static constexpr int kIJToPosition[4][4] = {{0, 1, 3, 2}, {0, 3, 1, 2}, {2, 3, 1, 0}, {2, 1, 3, 0}};
  // Combined by exclusive or with the parent's orientation: the first child swaps the axes, the
  // middle two keep them as they are, the last swaps and inverts.
  static constexpr int kChildOrientation[4] = {1, 0, 0, 3};
  // Odd faces start with the axes swapped.
  int orientation = face & 1;
  uint64_t position = 0;
  // Goes from bit 29 of i and j down to bit 0, since the orientation at each level depends on the
  // positions chosen above it.
  for (int level = 1; level <= 30; ++level) {
    const int bit = 30 - level;
    const int code = (((i >> bit) & 1) << 1) | ((j >> bit) & 1);
    const int k = kIJToPosition[orientation][code];
    // Two bits per level make 60 in all. With face, i and j all 0, every k is 0 whichever of rows
    // 0 and 1 applies, so the position stays 0 and the id is 1, the first leaf.
    position = (position << 2) | static_cast<uint64_t>(k);
    orientation ^= kChildOrientation[k];
  }
  // The face takes bits 61 to 63, the position bits 1 to 60, and the final 1 is the marker bit of
  // a leaf.
  return S2CellId((static_cast<uint64_t>(face) << 61) | (position << 1) | 1);
}

TEST(S2CellIdTest, EdgeCases) {
  const char *face_tokens[] = {"1", "3", "5", "7", "9", "b"};
  for (int face = 0; face < 6; ++face) {
    const S2CellId cell = S2CellId::FaceCell(face);
    // A face cell has no position digits, so its marker is bit 60. Face 5 gives 0xa plus 0x1 in
    // the top hex digit, and the token drops the zeros after it, leaving "b".
    EXPECT_EQ((uint64_t{1} << 60) + (static_cast<uint64_t>(face) << 61), cell.id());
    EXPECT_EQ(face_tokens[face], cell.TokenText());
    EXPECT_EQ(std::to_string(face) + "/", cell.DebugText());
    EXPECT_EQ(0, cell.LevelOf());
    EXPECT_TRUE(cell.IsFaceCell());
    EXPECT_EQ(cell, S2CellId::FromFaceAndPosition(face, 0, 0));
    double s, t;
    cell.StOfCenter(&s, &t);
    EXPECT_EQ(0.5, s);
    EXPECT_EQ(0.5, t);
  }
  const S2CellId first_leaf(1);
  // The lowest digit is not zero here, so nothing can be trimmed and the token has all sixteen
  // digits.
  EXPECT_EQ("0000000000000001", first_leaf.TokenText());
  EXPECT_EQ(first_leaf, S2CellId::FromTokenText("0000000000000001"));
  EXPECT_EQ(first_leaf, S2CellId::FromFaceLeaf(0, 0, 0));
  EXPECT_EQ("X", S2CellId::NoCell().TokenText());
  EXPECT_EQ(S2CellId::NoCell(), S2CellId::FromTokenText("X"));
  EXPECT_EQ(S2CellId::NoCell(), S2CellId::FromTokenText(""));
  // Seventeen digits are more than a 64-bit id can hold, so the text is refused even though its
  // value would be 1.
  EXPECT_EQ(S2CellId::NoCell(), S2CellId::FromTokenText("00000000000000001"));
  // A short token is filled with zeros on the right. The top hex digit 8 is 1000 in binary, and
  // its first three bits give face 4.
  EXPECT_EQ(S2CellId(0x89c2500000000000), S2CellId::FromTokenText("89c25"));
  EXPECT_EQ(4, S2CellId::FromTokenText("89c25").face());
  // Only the digits before a character that is not one count, the padding after it not.
  EXPECT_EQ(S2CellId(0xb), S2CellId::FromTokenText("bz"));
  // The first step picks child 1 of the face, the next two pick child 2 of that cell.
  EXPECT_EQ("0/12",
            S2CellId::FaceCell(0).FirstChild().NextAtLevel().FirstChild().NextAtLevel().NextAtLevel().DebugText());
  EXPECT_EQ("Invalid: 0000000000000000", S2CellId::NoCell().DebugText());
  EXPECT_EQ("Invalid: ffffffffffffffff", S2CellId::PastEnd().DebugText());
  EXPECT_FALSE(S2CellId::PastEnd().is_valid());
  // Each level uses two bits, so the lowest set bit must be at an even place, from 0 for a leaf to
  // 60 for a face. Here it is bit 1.
  EXPECT_FALSE(S2CellId(uint64_t{2}).is_valid());
  // The marker is that of a leaf, but faces end at 5.
  EXPECT_FALSE(S2CellId(uint64_t{7} << 61 | 1).is_valid());

  // Points to cells.
  int i, j;
  // The face centre lies on the border between leaves 2^29 - 1 and 2^29 on both axes, and goes to
  // the upper one.
  EXPECT_EQ(0, S2CellId::FromUnitPoint(S2Point(1, 0, 0)).FaceLeafAndOrientation(&i, &j, nullptr));
  EXPECT_EQ(536870912, i);
  EXPECT_EQ(536870912, j);
  EXPECT_EQ(5, S2CellId::FromUnitPoint(S2Point(0, 0, -1)).face());
  // x and y are equal, so the point is on the edge of faces 0 and 1. The tie must resolve the same
  // way everywhere.
  EXPECT_EQ(1, S2CellId::FromUnitPoint(S2Point(1, 1, 0).Normalized()).face());
  EXPECT_EQ(0, LeafIndexOfS(0));
  // Scaling 1 by 2^30 would give an index one past the last leaf, so it is clamped to 2^30 - 1.
  EXPECT_EQ(1073741823, LeafIndexOfS(1));
  EXPECT_EQ(536870912, LeafIndexOfS(0.5));
  // Converting NaN or a huge double straight to int is undefined in C++, so both need a defined
  // result: NaN gives the first leaf, 1e300 the last.
  EXPECT_EQ(0, LeafIndexOfS(NAN));
  EXPECT_EQ(1073741823, LeafIndexOfS(1e300));
  EXPECT_EQ(S2CellId::FromUnitPoint(S2LatLngPoint(0.5, 1).ToUnitPoint()),
            S2CellId::FromLatLngPoint(S2LatLngPoint(0.5, 1)));

  // Levels and parents.
  std::mt19937_64 random(4610);
  for (int n = 0; n < 100; ++n) {
    const S2CellId leaf = RandomCell(random, 30);
    EXPECT_EQ(30, leaf.LevelOf());
    EXPECT_TRUE(leaf.IsLeafCell());
    EXPECT_EQ(S2CellId::FaceCell(leaf.face()), leaf.ParentAt(0));
    double s, t;
    leaf.StOfCenter(&s, &t);
    leaf.FaceLeafAndOrientation(&i, &j, nullptr);
    // The centre of leaf i is (i + 0.5) / 2^30, which is (2i + 1) / 2^31. The numerator fits in a
    // double's mantissa, so exact equality holds.
    EXPECT_EQ(std::ldexp(2.0 * i + 1, -31), s);
    EXPECT_EQ(std::ldexp(2.0 * j + 1, -31), t);
  }

  // Stepping at the ends.
  const S2CellId last_face = S2CellId::FaceCell(5);
  // Without wrapping, a forward step may stop one past the last cell, at the place of a sixth face
  // that is not valid, while a backward step stops at the first cell.
  EXPECT_EQ(S2CellId((uint64_t{6} << 61) + (uint64_t{1} << 60)), last_face.StepAlongCurve(1));
  EXPECT_EQ(S2CellId::FaceCell(0), S2CellId::FaceCell(0).StepAlongCurve(-1));
  EXPECT_EQ(S2CellId::FaceCell(0), last_face.StepAlongCurveWrapping(1));
  EXPECT_EQ(last_face, S2CellId::FaceCell(0).StepAlongCurveWrapping(-1));
  EXPECT_EQ(S2CellId::FaceCell(3), S2CellId::FaceCell(1).StepAlongCurve(2));
  // 3 - 8 is -5, which is 1 modulo the six faces; below, 4 + 4 is 8, which is 2.
  EXPECT_EQ(S2CellId::FaceCell(1), S2CellId::FaceCell(3).StepAlongCurveWrapping(-8));
  EXPECT_EQ(S2CellId::FaceCell(2), S2CellId::FaceCell(4).StepAlongCurveWrapping(4));
  const S2CellId leaf = S2CellId::FromFaceLeaf(2, 7, 9);
  EXPECT_EQ(leaf.NextAtLevel().NextAtLevel(), leaf.StepAlongCurve(2));
  EXPECT_EQ(leaf.PrevAtLevel(), leaf.StepAlongCurveWrapping(-1));

  // Cube corners and face cells.
  S2CellId across[4];
  S2CellId::FaceCell(0).NeighboursAcrossEdges(across);
  const S2CellId want[4] = {S2CellId::FaceCell(5), S2CellId::FaceCell(1), S2CellId::FaceCell(2), S2CellId::FaceCell(4)};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(want[k], across[k]) << k;
  }
  std::vector<S2CellId> around;
  S2CellId::FromFaceLeaf(0, 0, 0).NeighboursAroundVertex(0, &around);
  // Three faces meet at a cube corner, so one of the usual four cells does not exist.
  EXPECT_EQ(3u, around.size());
  around.clear();
  // The level 29 parent spans leaves 0 and 1 on each axis. Leaf (1, 1) is in its upper quarter, so
  // the nearest vertex is inside the face and has four cells.
  S2CellId::FromFaceLeaf(0, 1, 1).NeighboursAroundVertex(29, &around);
  EXPECT_EQ(4u, around.size());
}

TEST(S2CellIdTest, TablesAgreeWithTheLevelRule) {
  std::mt19937_64 random(4611);
  for (int n = 0; n < kPoints; ++n) {
    const S2Point p = RandomPoint(random);
    const S2CellId id = S2CellId::FromUnitPoint(p);
    const int face = PointFaceOf(p);
    double u, v;
    // Stops the test on failure, because u and v are used right after.
    ASSERT_TRUE(PointToFaceUV(face, p, &u, &v));
    const int i = LeafIndexOfS(UToS(u));
    const int j = LeafIndexOfS(UToS(v));
    if (id != LevelByLevel(face, i, j)) {
      // Hexadecimal floats print the exact bits of the point, so a failing one can be reproduced.
      // FAIL also leaves the test, so only the first mismatch is reported.
      FAIL() << std::hexfloat << p;
    }
    int back_i, back_j;
    if (id.FaceLeafAndOrientation(&back_i, &back_j, nullptr) != face || back_i != i || back_j != j) {
      FAIL() << std::hexfloat << p;
    }
  }
}

TEST(S2CellIdTest, DescendantsAreTheRange) {
  std::mt19937_64 random(4612);
  // Stops at 29, as a leaf has no children to walk.
  for (int level = 0; level < 30; ++level) {
    for (int n = 0; n < 20; ++n) {
      const S2CellId cell = RandomCell(random, level);
      SCOPED_TRACE(cell);
      ASSERT_TRUE(cell.is_valid());
      EXPECT_EQ(level, cell.LevelOf());
      EXPECT_EQ(cell.RangeFirst(), cell.FirstChildAt(30));
      EXPECT_EQ(cell.RangeLast().NextAtLevel(), cell.PastLastChildAt(30));
      // The four children tile the range in order, each with the orientation the curve gives it.
      int orientation, i, j;
      cell.FaceLeafAndOrientation(&i, &j, &orientation);
      S2CellId child = cell.FirstChild();
      EXPECT_EQ(child.RangeFirst(), cell.RangeFirst());
      // After the fourth turn child is one step past the last child, which the comparison with
      // PastLastChild below relies on.
      for (int k = 0; k < 4; ++k, child = child.NextAtLevel()) {
        EXPECT_EQ(level + 1, child.LevelOf());
        EXPECT_EQ(cell, child.ParentOneLevelUp());
        EXPECT_EQ(cell, child.ParentAt(level));
        EXPECT_EQ(k, child.ChildPositionAt(level + 1));
        EXPECT_TRUE(cell.ContainsId(child));
        EXPECT_FALSE(child.ContainsId(cell));
        EXPECT_TRUE(child.IntersectsId(cell));
        int child_orientation;
        child.FaceLeafAndOrientation(&i, &j, &child_orientation);
        // Here the library's own table is used, so this checks that the decoding follows it, not
        // the values in the table.
        EXPECT_EQ(orientation ^ hilbert::kPosToOrientation[k], child_orientation);
        if (k < 3) {
          EXPECT_EQ(child.RangeLast().NextAtLevel(), child.NextAtLevel().RangeFirst());
        } else {
          EXPECT_EQ(child.RangeLast(), cell.RangeLast());
        }
      }
      EXPECT_EQ(child, cell.PastLastChild());
      EXPECT_FALSE(cell.ContainsId(cell.RangeLast().NextAtLevel()));
      EXPECT_FALSE(cell.IntersectsId(cell.NextAtLevel()));
    }
  }
}

TEST(S2CellIdTest, TokenAndPointRoundTrips) {
  std::mt19937_64 random(4613);
  for (int level = 0; level <= 30; ++level) {
    for (int n = 0; n < 50; ++n) {
      const S2CellId cell = RandomCell(random, level);
      SCOPED_TRACE(cell);
      EXPECT_EQ(cell, S2CellId::FromTokenText(cell.TokenText()));
      char full[17];
      snprintf(full, sizeof(full), "%016llx", static_cast<unsigned long long>(cell.id()));
      EXPECT_EQ(cell, S2CellId::FromTokenText(full));
      // The centre is inside the cell, so the leaf found there has the cell as its ancestor. At
      // level 30 the rounding must not leave the leaf itself.
      EXPECT_EQ(cell, S2CellId::FromUnitPoint(cell.CenterPoint()).ParentAt(level));
      EXPECT_EQ(cell, S2CellId::FromLatLngPoint(cell.CenterLatLng()).ParentAt(level));
      int i, j;
      const int face = cell.FaceLeafAndOrientation(&i, &j, nullptr);
      EXPECT_EQ(cell, S2CellId::FromFaceLeaf(face, i, j).ParentAt(level));
    }
  }
}

TEST(S2CellIdTest, Neighbours) {
  std::mt19937_64 random(4614);
  for (int n = 0; n < 300; ++n) {
    // Starts at 1 because the vertex query below asks for level - 1.
    const int level = static_cast<int>(random() % 30) + 1;
    const S2CellId cell = RandomCell(random, level);
    SCOPED_TRACE(cell);
    S2CellId across[4];
    cell.NeighboursAcrossEdges(across);
    for (const S2CellId &other : across) {
      EXPECT_EQ(level, other.LevelOf());
      S2CellId back[4];
      other.NeighboursAcrossEdges(back);
      // Being a neighbour is mutual, but across a face border the shared edge may have another
      // index, so all four are searched.
      EXPECT_NE(std::find(back, back + 4, cell), back + 4);
    }
    // All the cells of the same level around it: its edge neighbours among them, and itself not.
    std::vector<S2CellId> all;
    cell.NeighboursAtLevel(level, &all);
    const std::set<S2CellId> distinct(all.begin(), all.end());
    // Eight cells surround a cell, or seven when it touches a cube corner, as every level 1 cell
    // does.
    EXPECT_TRUE(distinct.size() == 8 || distinct.size() == 7) << distinct.size();
    EXPECT_EQ(0u, distinct.count(cell));
    for (const S2CellId &other : across) {
      EXPECT_EQ(1u, distinct.count(other));
    }
    // Around the vertex of an ancestor: the ancestor and cells of that level.
    std::vector<S2CellId> around;
    cell.NeighboursAroundVertex(level - 1, &around);
    // Must stop here on failure, since around[0] is read next.
    ASSERT_GE(around.size(), 3u);
    EXPECT_EQ(cell.ParentAt(level - 1), around[0]);
    for (const S2CellId &other : around) {
      EXPECT_EQ(level - 1, other.LevelOf());
    }
    // Finer neighbours all touch the cell: their parents at the cell's level are the cell's neighbours.
    std::vector<S2CellId> finer;
    // There is no level 31 to ask for.
    if (level < 30) {
      cell.NeighboursAtLevel(level + 1, &finer);
      for (const S2CellId &other : finer) {
        EXPECT_EQ(1u, distinct.count(other.ParentAt(level))) << other;
      }
    }
  }
}

}  // namespace s2cellid_test
}  // namespace
}  // namespace geo
