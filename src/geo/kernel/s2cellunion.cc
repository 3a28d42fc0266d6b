// Cell unions: normalising, set operations, expansion, queries and bounds.

#include "geo/kernel/s2cellunion.hpp"

#include <algorithm>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2metrics.hpp"

namespace geo {
namespace {

// The cells of x minus y below id, appended to out.
void AppendDifference(S2CellId id, const S2CellUnion &y, std::vector<S2CellId> *out) {
  // Recurses only where y cuts id partway. A normalised y then holds a cell strictly inside id, so
  // id is not a leaf and has children to try. A piece wholly inside y matches neither branch and
  // is dropped. Children are visited in curve order, so the pieces come out ascending.
  if (!y.IntersectsId(id)) {
    out->push_back(id);
  } else if (!y.ContainsId(id)) {
    S2CellId child = id.FirstChild();
    for (int k = 0; k < 4; ++k, child = child.NextAtLevel()) {
      AppendDifference(child, y, out);
    }
  }
}

}  // namespace

void S2CellUnion::AssignAndNormalize(const std::vector<S2CellId> &ids) {
  cells_ = ids;
  NormalizeCells();
}

void S2CellUnion::AssignNumbersAndNormalize(const std::vector<uint64_t> &numbers) {
  AssignRawNumbers(numbers);
  NormalizeCells();
}

void S2CellUnion::AssignRawNumbers(const std::vector<uint64_t> &numbers) {
  cells_.clear();
  cells_.reserve(numbers.size());
  // The numbers keep the order given, with no sorting or merging, so NormalizeCells has to run
  // before any search unless they are already normalised.
  for (uint64_t n : numbers) {
    cells_.push_back(S2CellId(n));
  }
}

void S2CellUnion::TakeAndNormalize(std::vector<S2CellId> *ids) {
  TakeRaw(ids);
  NormalizeCells();
}

void S2CellUnion::TakeRaw(std::vector<S2CellId> *ids) {
  cells_.swap(*ids);
  // The swap avoids a copy but hands this union's old cells to the caller's vector, so this clear
  // is what leaves it empty.
  ids->clear();
}

void S2CellUnion::Release(std::vector<S2CellId> *ids) {
  ids->swap(cells_);
  cells_.clear();
}

// One pass over the sorted ids, with output as a stack that is itself normalised after each push.
// The cells are sorted in place even when the result is false.
bool S2CellUnion::NormalizeCells() {
  std::sort(cells_.begin(), cells_.end());
  std::vector<S2CellId> output;
  output.reserve(cells_.size());
  for (S2CellId id : cells_) {
    // Duplicates go here too, since a cell's range includes its own id.
    if (!output.empty() && output.back().ContainsId(id)) {
      continue;
    }
    // A cell's id lies in the middle of its range: descendants numbered below it sort earlier and
    // are popped here, those numbered above it come later and are skipped by the test above.
    while (!output.empty() && id.ContainsId(output.back())) {
      output.pop_back();
    }
    // Three siblings already out and this the fourth: their parent instead, which may complete another four.
    while (output.size() >= 3) {
      const size_t n = output.size();
      const uint64_t e1 = output[n - 3].id(), e2 = output[n - 2].id(), e3 = output[n - 1].id();
      // A cheap first test. Four siblings differ in two bits that take the values 0 to 3, so their
      // xor is zero and three of them xor to the fourth. Other cells can pass by coincidence,
      // hence the exact test below.
      if ((e1 ^ e2 ^ e3) != id.id()) {
        break;
      }
      // Blanks the two child-position bits just above the lowest set bit: for a lowest bit of 4,
      // the bits 8 and 16. Ids equal in the rest share level and parent. For a face cell those
      // would be face bits, and it has no parent to become.
      const uint64_t mask = ~(id.LowestBit() * 6);
      const uint64_t masked = id.id() & mask;
      if ((e1 & mask) != masked || (e2 & mask) != masked || (e3 & mask) != masked || id.IsFaceCell()) {
        break;
      }
      output.resize(n - 3);
      id = id.ParentOneLevelUp();
    }
    output.push_back(id);
  }
  // Each skip, pop or merge makes output shorter, so equal sizes mean that only the order can have
  // changed, and cells_ is already sorted.
  if (output.size() < cells_.size()) {
    cells_.swap(output);
    return true;
  }
  return false;
}

void S2CellUnion::SplitToLevels(int min_level, int level_mod, std::vector<S2CellId> *out) const {
  out->clear();
  out->reserve(cells_.size());
  for (S2CellId id : cells_) {
    const int level = id.LevelOf();
    int new_level = std::max(min_level, level);
    if (level_mod > 1) {
      // Rounds up to a whole number of steps from min_level. With min_level 4, level_mod 3 and a
      // cell at level 5, (30 - 1) % 3 is 2, giving level 7. Counting down from 30 needs a
      // level_mod that divides 30, as 2 and 3 do.
      new_level += (S2CellId::kMaxLevel - (new_level - min_level)) % level_mod;
      // The last step can overshoot: with min_level 1 and level_mod 3, level 29 rounds to 31 and
      // is cut to 30.
      new_level = std::min(S2CellId::kMaxLevel, new_level);
    }
    if (new_level == level) {
      out->push_back(id);
    } else {
      // This end is only compared with, never output; after the last cell of face 5 it is not a
      // valid id.
      const S2CellId end = id.PastLastChildAt(new_level);
      for (S2CellId child = id.FirstChildAt(new_level); child != end; child = child.NextAtLevel()) {
        out->push_back(child);
      }
    }
  }
}

void S2CellUnion::GrowByNeighbours(int level) {
  const uint64_t lsb = S2CellId::LowestBitAtLevel(level);
  std::vector<S2CellId> output;
  for (int k = static_cast<int>(cells_.size()) - 1; k >= 0; --k) {
    S2CellId id = cells_[k];
    // NeighboursAtLevel takes no level coarser than the cell, so finer cells are raised first. The
    // cells under the same ancestor are adjacent in sorted order, so stepping k past them makes
    // its ring only once.
    if (id.LowestBit() < lsb) {
      id = id.ParentAt(level);
      while (k > 0 && id.ContainsId(cells_[k - 1])) {
        --k;
      }
    }
    output.push_back(id);
    id.NeighboursAtLevel(level, &output);
  }
  // Rings overlap each other and the cells they surround, and they were appended unsorted, so
  // normalising is required here.
  TakeAndNormalize(&output);
}

void S2CellUnion::GrowByRadius(double radius, int max_level_diff) {
  int min_level = S2CellId::kMaxLevel;
  for (S2CellId id : cells_) {
    // Ends as the level of the coarsest cell, or stays 30 for an empty union.
    min_level = std::min(min_level, id.LevelOf());
  }
  const int radius_level = kMinWidth.DeepestLevelAtLeast(radius);
  if (radius_level == 0 && radius > kMinWidth.ValueAtLevel(0)) {
    // Wider than a face cell: a first ring of face cells.
    GrowByNeighbours(0);
  }
  // The first bound keeps ring cells from being too small beside the coarsest cell, which would
  // take a great many of them. With that cell at level 5, max_level_diff 2 and radius_level 12,
  // the ring is at level 7 and reaches further than the radius asked for.
  GrowByNeighbours(std::min(min_level + max_level_diff, radius_level));
}

void S2CellUnion::AssignRangeCover(S2CellId first_leaf, S2CellId last_leaf) {
  cells_.clear();
  for (S2CellId next = first_leaf; next <= last_leaf;) {
    S2CellId id = next;
    // Climbs to the largest cell that starts exactly at next and does not pass last_leaf. Taking
    // the largest each time leaves nothing to merge, so no normalising follows.
    while (!id.IsFaceCell() && id.ParentOneLevelUp().RangeFirst() == next &&
           id.ParentOneLevelUp().RangeLast() <= last_leaf) {
      id = id.ParentOneLevelUp();
    }
    cells_.push_back(id);
    // Leaf ids are odd and so 2 apart. The cell with id 4 spans leaves 1 to 7, and the next one
    // starts at 9.
    next = S2CellId(id.RangeLast().id() + 2);
  }
}

void S2CellUnion::AssignUnionOf(const S2CellUnion &x, const S2CellUnion &y) {
  // x and y must be other unions than this one, since cells_ is emptied before they are read.
  cells_.clear();
  cells_.reserve(x.size() + y.size());
  cells_.insert(cells_.end(), x.cells_.begin(), x.cells_.end());
  cells_.insert(cells_.end(), y.cells_.begin(), y.cells_.end());
  NormalizeCells();
}

void S2CellUnion::AssignIntersectionOf(const S2CellUnion &x, const S2CellUnion &y) {
  std::vector<S2CellId> out;
  auto i = x.cells_.begin();
  auto j = y.cells_.begin();
  // Two cells either nest or are disjoint, so comparing where their ranges start tells which one
  // can contain the other.
  while (i != x.cells_.end() && j != y.cells_.end()) {
    const S2CellId imin = i->RangeFirst();
    const S2CellId jmin = j->RangeFirst();
    if (imin > jmin) {
      if (*i <= j->RangeLast()) {
        out.push_back(*i++);
      } else {
        // Jumps over the y cells numbered below imin. The last of those may still reach past imin
        // and contain *i, hence the step back.
        j = std::lower_bound(j + 1, y.cells_.end(), imin);
        if (*i <= (j - 1)->RangeLast()) {
          --j;
        }
      }
    } else if (jmin > imin) {
      if (*j <= i->RangeLast()) {
        out.push_back(*j++);
      } else {
        i = std::lower_bound(i + 1, x.cells_.end(), jmin);
        if (*j <= (i - 1)->RangeLast()) {
          --i;
        }
      }
    } else if (*i < *j) {
      // With equal starts one cell contains the other, and the smaller id is the smaller cell:
      // leaf 1 and the cell 4 both start at 1.
      out.push_back(*i++);
    } else {
      out.push_back(*j++);
    }
  }
  // The result is built apart and swapped in last, so this union may itself be x or y.
  cells_.swap(out);
}

void S2CellUnion::AssignIntersectionWithId(const S2CellUnion &x, S2CellId id) {
  cells_.clear();
  if (x.ContainsId(id)) {
    cells_.push_back(id);
    return;
  }
  // No cell of x contains id now, so those that meet it lie wholly within its range and can be
  // taken as they are.
  const S2CellId last = id.RangeLast();
  for (auto it = std::lower_bound(x.cells_.begin(), x.cells_.end(), id.RangeFirst());
       it != x.cells_.end() && *it <= last; ++it) {
    cells_.push_back(*it);
  }
}

void S2CellUnion::AssignDifferenceOf(const S2CellUnion &x, const S2CellUnion &y) {
  std::vector<S2CellId> out;
  for (S2CellId id : x.cells_) {
    AppendDifference(id, y, &out);
  }
  cells_.swap(out);
}

void S2CellUnion::ShrinkStorage(int64_t excess) {
  if (excess >= 0 && static_cast<uint64_t>(excess) < cells_.capacity() - cells_.size()) {
    cells_.shrink_to_fit();
  }
}

bool S2CellUnion::ContainsId(S2CellId id) const {
  // Normalised cells have disjoint ascending ranges, so only the first cell numbered at or after
  // id and the one before it can contain id.
  const auto it = std::lower_bound(cells_.begin(), cells_.end(), id);
  if (it != cells_.end() && it->RangeFirst() <= id) {
    return true;
  }
  return it != cells_.begin() && (it - 1)->RangeLast() >= id;
}

bool S2CellUnion::IntersectsId(S2CellId id) const {
  const auto it = std::lower_bound(cells_.begin(), cells_.end(), id);
  // Compares with the ends of id's range rather than id itself, so cells smaller than id are found
  // as well.
  if (it != cells_.end() && it->RangeFirst() <= id.RangeLast()) {
    return true;
  }
  return it != cells_.begin() && (it - 1)->RangeLast() >= id.RangeFirst();
}

bool S2CellUnion::ContainsUnion(const S2CellUnion &y) const {
  // Asking cell by cell is enough only because this union is normalised: four siblings that
  // together covered a cell of y would already be their parent.
  return std::all_of(y.cells_.begin(), y.cells_.end(), [this](S2CellId id) { return ContainsId(id); });
}

bool S2CellUnion::IntersectsUnion(const S2CellUnion &y) const {
  return std::any_of(y.cells_.begin(), y.cells_.end(), [this](S2CellId id) { return IntersectsId(id); });
}

uint64_t S2CellUnion::LeafCount() const {
  uint64_t count = 0;
  for (S2CellId id : cells_) {
    // A level-28 cell counts 1 << 4 = 16 leaves. The whole sphere, 6 x 2^60, still fits in 64
    // bits.
    count += uint64_t{1} << (2 * (S2CellId::kMaxLevel - id.LevelOf()));
  }
  return count;
}

double S2CellUnion::MeanBasedArea() const {
  return static_cast<double>(LeafCount()) * S2Cell::MeanAreaAtLevel(S2CellId::kMaxLevel);
}

double S2CellUnion::QuickArea() const {
  double area = 0;
  for (S2CellId id : cells_) {
    area += S2Cell(id).QuickArea();
  }
  return area;
}

double S2CellUnion::TrueArea() const {
  double area = 0;
  for (S2CellId id : cells_) {
    area += S2Cell(id).TrueArea();
  }
  return area;
}

S2CellUnion *S2CellUnion::NewCopy() const {
  // The caller owns the copy.
  S2CellUnion *copy = new S2CellUnion;
  copy->cells_ = cells_;
  return copy;
}

S2Cap S2CellUnion::CoveringCap() const {
  if (cells_.empty()) {
    return S2Cap::Empty();
  }
  // The area-weighted centroid of the cells as the axis.
  S2Point centroid(0, 0, 0);
  for (S2CellId id : cells_) {
    centroid += S2Cell::MeanAreaAtLevel(id.LevelOf()) * id.CenterPoint();
  }
  // Centres that cancel out, as those of opposite faces can, leave no direction to normalise, so a
  // fixed axis is used.
  const S2Point axis = centroid == S2Point(0, 0, 0) ? S2Point(1, 0, 0) : centroid.Normalized();
  S2Cap cap = S2Cap::CapWithHeight(axis, 0);
  for (S2CellId id : cells_) {
    // Extends by each cell's own cap, starting from a cap of height zero; the axis affects only
    // how tight the result is.
    cap.ExtendToCap(S2Cell(id).CoveringCap());
  }
  return cap;
}

S2LatLngRect S2CellUnion::CoveringRect() const {
  S2LatLngRect bound = S2LatLngRect::EmptyLatLngRect();
  for (S2CellId id : cells_) {
    bound = bound.UnionWith(S2Cell(id).CoveringRect());
  }
  return bound;
}

bool S2CellUnion::HoldsWholeCell(const S2Cell &cell) const { return ContainsId(cell.CellIdOf()); }

bool S2CellUnion::CouldIntersectCell(const S2Cell &cell) const { return IntersectsId(cell.CellIdOf()); }

void S2CellUnion::EncodeTo(Encoder *) const { S2_FATAL() << "Unimplemented"; }

}  // namespace geo
