// Coverings and grid keys of geometry values, and the cell spans of raw subtree bounds.

#include "geo/indexing.hpp"

#include <gtest/gtest.h>

#include "geo/geojson.hpp"
#include "geo/intersection.hpp"
#include "geo/kernel/s2cell.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace indexing_test {

using geo::S2CellId;
using test_support::parse_json;

// The coordinates are pasted in as JSON text. The type marker makes the value a geometry; without
// it the covering functions see a plain object, which RefusedValues relies on.
ql::datum_t geometry(const std::string &type, const std::string &coords) {
  return parse_json(R"({"$quql_type$":"GEOMETRY","type":")" + type + R"(","coordinates":)" + coords + "}");
}

// A raw key: the size byte, then the bytes.
std::string raw(const std::string &bytes) { return std::string(1, static_cast<char>(bytes.size())) + bytes; }
// Builds the size-prefixed form first, because the function under test takes a bare pointer and
// learns the length from the leading byte.
S2CellId bound(const std::string &bytes) {
  const std::string key = raw(bytes);
  return bound_key_to_cell_id(reinterpret_cast<const uint8_t *>(key.data()), 1);
}

TEST(IndexingTest, PointHasOneLeafKey) {
  // Eight cells are allowed, yet a point needs only the one leaf cell that holds it.
  const std::vector<std::string> keys = geometry_index_keys(geometry("Point", "[10,20]"), 8);
  ASSERT_EQ(1u, keys.size());
  // Two letters followed by the cell id as 16 hex digits. Small ids are padded with zeros, as the
  // key of id 1 below shows.
  ASSERT_EQ(18u, keys[0].size());
  EXPECT_EQ("GC", keys[0].substr(0, 2));
  EXPECT_TRUE(grid_key_to_cell_id(keys[0]).IsLeafCell());
  EXPECT_EQ("GC0000000000000001", cell_id_to_grid_key(S2CellId(1)));
  // The first byte may also arrive with its top bit set, 0xC7 instead of 'G' (0x47), and must
  // decode the same. The literal is split because the C that follows would otherwise be read as
  // part of the hex escape.
  EXPECT_EQ(S2CellId(1), grid_key_to_cell_id("\xC7" "C0000000000000001"));
}

TEST(IndexingTest, CoveringsHoldTheGeometry) {
  const ql::datum_t polygon = geometry("Polygon", "[[[0,0],[10,0],[10,10],[0,10],[0,0]]]");
  const std::vector<S2CellId> cells = cover_geometry_cells(polygon, 8);
  ASSERT_FALSE(cells.empty());
  // For this polygon the goal acts as an upper limit on the number of cells.
  EXPECT_LE(cells.size(), 8u);
  // Every point of the polygon lies in some cell of the covering.
  for (const char *p : {"[1,1]", "[9.9,9.9]", "[5,0.01]", "[0.01,9.9]"}) {
    // A point's covering is its single leaf cell, so the first element is the whole covering.
    const S2CellId leaf = cover_geometry_cells(geometry("Point", p), 8)[0];
    EXPECT_TRUE(covering_contains_cell(cells, leaf)) << p;
  }
  // The interior covering lies inside the polygon; a point or a line has none.
  const std::vector<S2CellId> inner = cover_geometry_interior(polygon, cover_geometry_cells(polygon, 16));
  auto shape = polygon_from_geojson(polygon);
  for (S2CellId id : inner)
    EXPECT_TRUE(shape->HoldsWholeCell(geo::S2Cell(id)));
  EXPECT_TRUE(cover_geometry_interior(geometry("Point", "[1,1]"), cells).empty());
  EXPECT_TRUE(cover_geometry_interior(geometry("LineString", "[[1,1],[2,2]]"), cells).empty());
}

TEST(IndexingTest, RefusedValues) {
  // The first value lacks the type marker and is reported as an object; the second has a marker of
  // another kind, which the message names.
  const struct {
    ql::datum_t g;
    int goal;
    const char *message;
  } cases[] = {
      {parse_json(R"({"type":"Point","coordinates":[0,0]})"), 8, "Expected geometry but found OBJECT."},
      {parse_json(R"({"$quql_type$":"TIME","epoch_time":0,"timezone":"+00:00"})"), 8,
       "Expected geometry but found PTYPE<TIME>."},
      {geometry("Point", "[0,0]"), 0, "goal_cells must be positive (and should be >= 4)."},
  };
  // ADD_FAILURE records the problem and lets the loop go on, so one accepted value does not hide
  // the cases after it.
  for (const auto &c : cases) {
    try {
      cover_geometry_cells(c.g, c.goal);
      ADD_FAILURE() << c.message;
    } catch (const geo_exception_t &e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
  // The message recommends at least 4, but only non-positive goals are refused: 1 works.
  EXPECT_EQ(1u, cover_geometry_cells(geometry("Point", "[0,0]"), 1).size());
}

TEST(IndexingTest, SubtreeBounds) {
  // Leaf cell ids are odd, so 1 is the smallest of them and serves as the lowest bound.
  const S2CellId first_leaf(1);
  // Bytes sorting before 0xC7 'C' map to the first leaf and bytes after it to the end. Missing
  // digits count as zeros, so "C1" gives 1 << 60. A byte above 'f' carries into the digit before
  // it: "C0g" also gives 1 << 60, while "Cg" has nothing to carry into and is past the end. The
  // top three bits of an id are its face, 0 to 5; 'd' is 1101 in binary, which would be face 6, so
  // it is past the end too. Bytes after the sixteenth digit are ignored.
  const struct {
    std::string bytes;
    S2CellId expected;
  } cases[] = {
      {"", first_leaf},
      {"\x10", first_leaf},
      {"\xD0", S2CellId::PastEnd()},
      {"\xC7", first_leaf},
      {"\xC7" "B", first_leaf},
      {"\xC7" "D", S2CellId::PastEnd()},
      {"\xC7" "C", first_leaf},
      {std::string("\xC7" "C1\0", 4), S2CellId(uint64_t{1} << 60)},
      {"\xC7" "Cg", S2CellId::PastEnd()},
      {"\xC7" "C0g", S2CellId(uint64_t{1} << 60)},
      // Between '9' and 'a': counted as 'a', then made a valid leaf id.
      {"\xC7" "C:", S2CellId((uint64_t{0xa} << 60) | 1)},
      {"\xC7" "Cd", S2CellId::PastEnd()},
      {"\xC7" "C0000000000000001tail", first_leaf},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, bound(c.bytes)) << c.bytes;
  // A null pointer stands for a missing bound.
  EXPECT_EQ(first_leaf, bound_key_to_cell_id(nullptr, 1));
}

TEST(IndexingTest, SubtreesAreSkippedOnlyWhenNoCellMeetsThem) {
  const std::vector<S2CellId> covering = cover_geometry_cells(geometry("Point", "[10,20]"), 8);
  // Swaps the leading 'G' for 0xC7, the form the raw bounds take.
  const std::string key = "\xC7" + cell_id_to_grid_key(covering[0]).substr(1);
  // One bound lies at the low end of the grid keys and the other above all of them, so the span
  // takes in the point's cell.
  const std::string before = raw("\xC7" "C0"), after = raw(std::string(20, '\xFF'));
  const std::string at = raw(key);
  auto meets = [&](const std::string &l, const std::string &r) {
    return key_range_meets_covering(reinterpret_cast<const uint8_t *>(l.data()),
                                    reinterpret_cast<const uint8_t *>(r.data()), 1, covering);
  };
  EXPECT_TRUE(meets(before, after));
  // With both bounds on the same key the span is still not empty: it holds that one cell.
  EXPECT_TRUE(meets(at, at));
  // A missing left bound starts at the first leaf cell.
  EXPECT_TRUE(key_range_meets_covering(nullptr, reinterpret_cast<const uint8_t *>(after.data()), 1, covering));
  // A span of another face.
  const S2CellId other_face = S2CellId::FromFaceAndPosition((covering[0].face() + 3) % 6, 0, 0);
  const std::string other = raw("\xC7" + cell_id_to_grid_key(other_face).substr(1));
  // The only false answer expected here. A wrong false would skip a subtree that holds matching
  // keys, whereas a wrong true would only cost a needless visit.
  EXPECT_FALSE(meets(other, other));
}

}  // namespace indexing_test
}  // namespace
