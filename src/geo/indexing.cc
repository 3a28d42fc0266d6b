// Coverings of geometry values and the grid keys made of their cells, and the cell spans of subtree bounds.

#include "geo/indexing.hpp"

#include <inttypes.h>

#include <algorithm>
#include <memory>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/pseudo_geometry.hpp"
#include "geo/geojson.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2cellcoverer.hpp"

namespace {

using geo::S2CellId;

// Turns shapes into sets of cells, cells into index keys, and subtree bounds back into cell spans.
// Visitors over geo_shape_t compute the coverings, and geometry_index_keys writes their cells as
// text. A traversal goes the other way: bound_key_to_cell_id maps each raw bound to a cell, and
// key_range_meets_covering widens the pair to a span and compares it with the query's covering.
class compute_covering_t : public s2_geo_visitor_t<std::vector<S2CellId>> {
 public:
  explicit compute_covering_t(int goal) {
    coverer_.SetMinLevel(0);
    coverer_.SetMaxLevel(30);
    coverer_.SetLevelMod(1);
    coverer_.SetCellGoal(goal);
  }
  // A point bypasses the coverer, so the goal has no effect on it.
  std::vector<S2CellId> on_point(const geo::S2Point &point) override { return {S2CellId::FromUnitPoint(point)}; }
  std::vector<S2CellId> on_line(const geo::S2Polyline &line) override { return cover(line); }
  std::vector<S2CellId> on_polygon(const geo::S2Polygon &polygon) override { return cover(polygon); }
  std::vector<S2CellId> on_lat_lng_rect(const geo::S2LatLngRect &rect) override { return cover(rect); }

 private:
  std::vector<S2CellId> cover(const geo::S2Region &region) {
    std::vector<S2CellId> cells;
    coverer_.CoverRegionIds(region, &cells);
    return cells;
  }
  geo::S2CellCoverer coverer_;
};

class compute_interior_covering_t : public s2_geo_visitor_t<std::vector<S2CellId>> {
 public:
  explicit compute_interior_covering_t(const std::vector<S2CellId> &exterior) : exterior_(exterior) {}
  std::vector<S2CellId> on_point(const geo::S2Point &) override { return {}; }
  std::vector<S2CellId> on_line(const geo::S2Polyline &) override { return {}; }
  std::vector<S2CellId> on_polygon(const geo::S2Polygon &polygon) override { return interior(polygon); }
  std::vector<S2CellId> on_lat_lng_rect(const geo::S2LatLngRect &rect) override { return interior(rect); }

 private:
  // An exterior cell that doesn't fit whole is split once, and only its children are tried. The
  // result can therefore miss parts of the interior, or be empty for a region smaller than those
  // children.
  std::vector<S2CellId> interior(const geo::S2Region &region) const {
    std::vector<S2CellId> result;
    for (S2CellId id : exterior_) {
      const geo::S2Cell cell(id);
      if (region.HoldsWholeCell(cell)) {
        result.push_back(id);
        continue;
      }
      geo::S2Cell children[4];
      // A leaf cell has no children.
      if (!cell.SplitIntoChildren(children))
        continue;
      for (const geo::S2Cell &child : children) {
        if (region.HoldsWholeCell(child))
          result.push_back(child.CellIdOf());
      }
    }
    return result;
  }
  std::vector<S2CellId> exterior_;
};

void check_geometry(const ql::datum_t &g) {
  if (g.get_type() != ql::datum_t::R_OBJECT || !g.is_ptype(pseudo::geometry_string))
    throw geo_exception_t("Expected geometry but found " + g.get_type_name() + ".");
}

void check_goal(int goal) {
  if (goal < 1)
    throw geo_exception_t("goal_cells must be positive (and should be >= 4).");
}

// Face 0, position 0 at leaf level is the lowest valid cell id, so it stands for bounds that sort
// before the grid keys.
S2CellId first_leaf_cell() {
  static const S2CellId first = S2CellId::FromFaceAndPosition(0, 0, 30);
  return first;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

geo_shape_t geometry_shape_of(const ql::datum_t &g) {
  check_geometry(g);
  return geo_shape_t(g);
}

std::vector<S2CellId> cover_geometry_cells(const ql::datum_t &g, int goal) {
  // Both checks run before the conversion, so a bad goal is refused without paying for a polygon's
  // assembly.
  check_geometry(g);
  check_goal(goal);
  return cover_geometry_cells(geo_shape_t(g), goal);
}

std::vector<S2CellId> cover_geometry_cells(const geo_shape_t &g, int goal) {
  check_goal(goal);
  compute_covering_t visitor(goal);
  return g.visit(&visitor);
}

std::vector<std::string> geometry_index_keys(const ql::datum_t &g, int goal) {
  std::vector<std::string> keys;
  for (S2CellId id : cover_geometry_cells(g, goal))
    keys.push_back(cell_id_to_grid_key(id));
  return keys;
}

std::vector<S2CellId> cover_geometry_interior(const ql::datum_t &g, const std::vector<S2CellId> &exterior) {
  return cover_geometry_interior(geometry_shape_of(g), exterior);
}

std::vector<S2CellId> cover_geometry_interior(const geo_shape_t &g, const std::vector<S2CellId> &exterior) {
  compute_interior_covering_t visitor(exterior);
  return g.visit(&visitor);
}

// Padding to 16 digits makes the text sort as the numeric ids do: id 1 becomes
// "GC0000000000000001".
std::string cell_id_to_grid_key(S2CellId id) { return strprintf("GC%016" PRIx64, id.id()); }

S2CellId grid_key_to_cell_id(const std::string &secondary) {
  guarantee(secondary.size() >= 2 && (secondary[0] == 'G' || static_cast<uint8_t>(secondary[0]) == 0xC7) &&
            secondary[1] == 'C');
  return S2CellId::FromTokenText(secondary.substr(2));
}

S2CellId bound_key_to_cell_id(const uint8_t *key, int key_version) {
  if (key_version != 1)
    unreachable();
  const size_t n = key == nullptr ? 0 : key[0];
  const uint8_t *b = key == nullptr ? nullptr : key + 1;
  // 0xC7 is 'G' with its high bit set. Bounds sorting before the two-byte prefix become the first
  // leaf cell, those after it PastEnd.
  if (n == 0 || b[0] < 0xC7)
    return first_leaf_cell();
  if (b[0] > 0xC7)
    return S2CellId::PastEnd();
  if (n == 1 || b[1] < 'C')
    return first_leaf_cell();
  if (b[1] > 'C')
    return S2CellId::PastEnd();
  uint64_t id = 0;
  int read = 0;
  // The first digit has shift 60 and the sixteenth shift 0; later bytes can't change the id and
  // are ignored.
  for (size_t i = 2; i < n && read < 16; ++i) {
    const uint8_t c = b[i];
    const int shift = 4 * (15 - read);
    const int digit = hex_digit(c);
    if (digit >= 0) {
      id |= static_cast<uint64_t>(digit) << shift;
      ++read;
      continue;
    }
    // As at the key's end, the missing digits stay 0, which gives the lowest id with this prefix.
    if (c < '0')
      break;
    if (c > 'f') {
      if (read == 0)
        return S2CellId::PastEnd();
      // The byte sorts after every digit at this place, so the digit before it is raised by one:
      // "3a" then 'g' has shift 52 and step 1 << 56, turning 3a into 3b. With no digit read the
      // step would need a shift by 64, hence the return above.
      const uint64_t step = uint64_t{1} << (shift + 4);
      // After "ff" the raise would wrap around to a low id, so the bound becomes PastEnd.
      if (id > ~uint64_t{0} - step)
        return S2CellId::PastEnd();
      id += step;
      break;
    }
    // Between '9' and 'a': above every digit up to '9' at this position.
    id += static_cast<uint64_t>(10) << shift;
    break;
  }
  S2CellId cell(id);
  // The top three bits hold the face and only 0 to 5 exist, so digits from "c" upwards lie past
  // the last cell.
  if (cell.face() >= 6)
    return S2CellId::PastEnd();
  // A cut-off key need not be a cell id: "GC2" gives 0x2000000000000000, which is invalid. Setting
  // the lowest bit makes it a leaf cell, here the first of face 1.
  if (!cell.is_valid())
    cell = S2CellId(id | 1);
  guarantee(cell.is_valid());
  return cell;
}

bool key_range_meets_covering(const uint8_t *left, const uint8_t *right, int key_version,
                              const std::vector<S2CellId> &covering) {
  S2CellId l = bound_key_to_cell_id(left, key_version);
  S2CellId r = bound_key_to_cell_id(right, key_version);
  const S2CellId face5 = S2CellId::FromFaceAndPosition(5, 0, 0);
  // PastEnd belongs to none of the six faces, so the last face stands in for it in the face
  // comparisons below.
  if (l == S2CellId::PastEnd())
    l = face5;
  if (r == S2CellId::PastEnd())
    r = face5;
  S2CellId first;
  S2CellId last;
  if (l.face() == r.face()) {
    // Climbs from the coarser of the two levels to the nearest common ancestor; on one face the
    // parents agree at level 0 at the latest. The ancestor's span can be much wider than the keys
    // between the bounds, which costs only needless visits.
    int level = std::min(l.LevelOf(), r.LevelOf());
    while (l.ParentAt(level) != r.ParentAt(level)) {
      guarantee(level > 0);
      --level;
    }
    first = l.ParentAt(level).RangeFirst();
    last = r.ParentAt(level).RangeLast();
  } else {
    guarantee(l.face() < r.face());
    first = S2CellId::FaceCell(l.face()).RangeFirst();
    last = S2CellId::FaceCell(r.face()).RangeLast();
  }
  for (S2CellId c : covering) {
    // Comparing leaf ranges catches both a covering cell inside the span and one that encloses it.
    if (c.RangeLast() >= first && c.RangeFirst() <= last)
      return true;
  }
  return false;
}

bool covering_meets_cell(const std::vector<S2CellId> &covering, S2CellId cell) {
  for (S2CellId c : covering) {
    if (c.IntersectsId(cell))
      return true;
  }
  return false;
}

bool covering_contains_cell(const std::vector<S2CellId> &covering, S2CellId cell) {
  for (S2CellId c : covering) {
    // Cells are tested one at a time, so four children that together fill the cell don't count as
    // containing it.
    if (c.ContainsId(cell))
      return true;
  }
  return false;
}
