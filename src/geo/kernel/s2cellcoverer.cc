// The region coverer: a best-first search from a few seed cells, expanding the coarsest candidates first.

#include "geo/kernel/s2cellcoverer.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {
namespace {

// The six face cells, built once on first use.
const S2Cell *FaceCells() {
  static const std::vector<S2Cell> cells = [] {
    std::vector<S2Cell> faces;
    for (int face = 0; face < S2CellId::kNumFaces; ++face) {
      faces.push_back(S2Cell(S2CellId::FromFaceAndPosition(face, 0, 0)));
    }
    return faces;
  }();
  return cells.data();
}

}  // namespace

void S2CellCoverer::SetMinLevel(int level) { min_level_ = std::max(0, std::min(S2CellId::kMaxLevel, level)); }
void S2CellCoverer::SetMaxLevel(int level) { max_level_ = std::max(0, std::min(S2CellId::kMaxLevel, level)); }
// At 3 a candidate already has up to 4^3 = 64 children.
void S2CellCoverer::SetLevelMod(int level_mod) { level_mod_ = std::max(1, std::min(3, level_mod)); }

S2CellCoverer::CandidatePtr S2CellCoverer::MakeCandidate(const S2Cell &cell) const {
  if (!region_->CouldIntersectCell(cell)) {
    return nullptr;
  }
  bool is_terminal = false;
  // Below the minimum level a cell is not terminal even if the region holds it whole; it has to be
  // split further.
  if (cell.LevelOf() >= min_level_) {
    if (interior_covering_) {
      if (region_->HoldsWholeCell(cell)) {
        is_terminal = true;
      } else if (cell.LevelOf() + level_mod_ > max_level_) {
        // An interior covering can't keep a cell that sticks out of the region, and this one can't
        // be refined within the maximum level, so it is dropped.
        return nullptr;
      }
    } else if (cell.LevelOf() + level_mod_ > max_level_ || region_->HoldsWholeCell(cell)) {
      // For a covering, a cell that can't be split within the maximum level is kept although it
      // sticks out. With level_mod 2 and maximum 5, a level 4 cell ends here, as 4 + 2 > 5.
      is_terminal = true;
    }
  }
  CandidatePtr candidate = std::make_unique<Candidate>();
  candidate->cell = cell;
  candidate->is_terminal = is_terminal;
  if (!is_terminal) {
    candidate->children.reserve(size_t{1} << ChildShift());
  }
  return candidate;
}

int S2CellCoverer::ExpandCandidate(Candidate *candidate, const S2Cell &cell, int levels) const {
  --levels;
  S2Cell children[4];
  // The result is not checked because leaves don't get here: a candidate that is not terminal is
  // either below the minimum level or at least level_mod above the maximum.
  cell.SplitIntoChildren(children);
  int terminal = 0;
  for (const S2Cell &child : children) {
    // Levels that level_mod skips only prune what misses the region; candidates are made at the
    // last level alone.
    if (levels > 0) {
      if (region_->CouldIntersectCell(child)) {
        terminal += ExpandCandidate(candidate, child, levels);
      }
      continue;
    }
    CandidatePtr made = MakeCandidate(child);
    if (made != nullptr) {
      terminal += made->is_terminal ? 1 : 0;
      candidate->children.push_back(std::move(made));
    }
  }
  return terminal;
}

void S2CellCoverer::QueueCandidate(CandidatePtr candidate) {
  if (candidate == nullptr) {
    return;
  }
  // A terminal cell goes straight into the result and the candidate is freed on return.
  if (candidate->is_terminal) {
    result_.push_back(candidate->cell.CellIdOf());
    return;
  }
  const int level = candidate->cell.LevelOf();
  // Below the minimum level the descent goes one level at a time, so that it lands on that level
  // exactly; from there it moves by level_mod.
  const int terminal = ExpandCandidate(candidate.get(), candidate->cell, level < min_level_ ? 1 : level_mod_);
  const int children = static_cast<int>(candidate->children.size());
  // The cell passed the coarse intersection test but none of its children did, so it adds nothing.
  if (children == 0) {
    return;
  }
  if (!interior_covering_ && terminal == 1 << ChildShift() && level >= min_level_) {
    // Every child whole: the parent stands for them.
    candidate->children.clear();
    candidate->is_terminal = true;
    // The recursion is one deep: marked terminal, the candidate goes straight to the result.
    QueueCandidate(std::move(candidate));
    return;
  }
  const int s = ChildShift();
  // The queue pops the largest value, so the negation favours coarse cells, then few children,
  // then few terminal ones. With s = 2, level 3 with 4 children and 1 terminal gives -65 and is
  // popped before level 4 with 1 child, -68.
  const int priority = -((((level << s) + children) << s) + terminal);
  // The queue holds raw pointers; RunCovering takes ownership back when it pops.
  queue_.push(QueueEntry{priority, candidate.release()});
}

void S2CellCoverer::SeedCandidates() {
  // The seeds around a vertex can number four, so a smaller goal starts from the faces.
  if (max_cells_ >= 4) {
    const S2Cap cap = region_->CoveringCap();
    const double angle = cap.AngleOf();
    int level = S2CellId::kMaxLevel;
    // An empty cap (-1) or a single point (0) has no usable logarithm and keeps the finest level.
    // Otherwise each doubling of the angle makes the start one level coarser: 0.05 gives level 3,
    // 0.1 gives level 2.
    if (angle > 0) {
      level = std::max(
          0, std::min(S2CellId::kMaxLevel, static_cast<int>(std::floor(std::log2(0.9428090415820635 / (2 * angle))))));
    }
    // One short of the leaf level, because NeighboursAroundVertex shifts by kMaxLevel - 1 - level,
    // which must not be negative.
    level = std::min(level, std::min(max_level_, S2CellId::kMaxLevel - 1));
    if (level_mod_ > 1 && level > min_level_) {
      // Rounds down to a level that whole level_mod steps reach from the minimum: minimum 2, step
      // 3 and level 7 give 5.
      level -= (level - min_level_) % level_mod_;
    }
    if (level > 0) {
      std::vector<S2CellId> base;
      S2CellId::FromUnitPoint(cap.AxisOf()).NeighboursAroundVertex(level, &base);
      for (S2CellId id : base) {
        QueueCandidate(MakeCandidate(S2Cell(id)));
      }
      return;
    }
  }
  const S2Cell *faces = FaceCells();
  for (int face = 0; face < S2CellId::kNumFaces; ++face) {
    QueueCandidate(MakeCandidate(faces[face]));
  }
}

void S2CellCoverer::RunCovering(const S2Region &region, bool interior) {
  region_ = &region;
  interior_covering_ = interior;
  result_.clear();
  SeedCandidates();
  // An interior covering may stop at the goal, since each cell found is valid alone. A covering
  // has to drain the queue, or part of the region would stay uncovered.
  while (!queue_.empty() && (!interior_covering_ || static_cast<int>(result_.size()) < max_cells_)) {
    CandidatePtr candidate(queue_.top().candidate);
    queue_.pop();
    const int children = static_cast<int>(candidate->children.size());
    // In a covering each queued candidate may still need a cell, so it counts against the goal; in
    // an interior covering it may yield none and is ignored.
    const int queued = interior_covering_ ? 0 : static_cast<int>(queue_.size());
    // A cell below the minimum level must be split whatever the count, and a single child can't
    // raise it. Otherwise the children must fit: with goal 8, 3 results, 2 queued and 4 children,
    // 9 is too many and the cell itself is kept.
    if (candidate->cell.LevelOf() < min_level_ || children == 1 ||
        static_cast<int>(result_.size()) + queued + children <= max_cells_) {
      for (CandidatePtr &child : candidate->children) {
        QueueCandidate(std::move(child));
      }
    } else if (!interior_covering_) {
      candidate->children.clear();
      candidate->is_terminal = true;
      QueueCandidate(std::move(candidate));
    }
  }
  // An interior run that reached its goal leaves candidates queued, and the raw pointers have to
  // be deleted by hand.
  while (!queue_.empty()) {
    delete queue_.top().candidate;
    queue_.pop();
  }
  region_ = nullptr;
}

void S2CellCoverer::CoverRegion(const S2Region &region, S2CellUnion *covering) {
  RunCovering(region, false);
  covering->TakeAndNormalize(&result_);
}

void S2CellCoverer::CoverRegionIds(const S2Region &region, std::vector<S2CellId> *covering) {
  S2CellUnion cells;
  CoverRegion(region, &cells);
  // Normalising can merge siblings into a parent coarser than the minimum level or off the
  // level_mod steps, so the cells are split again.
  cells.SplitToLevels(min_level_, level_mod_, covering);
}

void S2CellCoverer::InteriorCoverRegion(const S2Region &region, S2CellUnion *covering) {
  RunCovering(region, true);
  covering->TakeAndNormalize(&result_);
}

void S2CellCoverer::InteriorCoverRegionIds(const S2Region &region, std::vector<S2CellId> *covering) {
  S2CellUnion cells;
  InteriorCoverRegion(region, &cells);
  cells.SplitToLevels(min_level_, level_mod_, covering);
}

void S2CellCoverer::FloodFillCells(const S2Region &region, S2CellId start, std::vector<S2CellId> *output) {
  output->clear();
  std::unordered_set<uint64_t> seen = {start.id()};
  std::vector<S2CellId> stack = {start};
  while (!stack.empty()) {
    const S2CellId id = stack.back();
    stack.pop_back();
    // The fill does not pass through cells that miss the region, so a part of the region not
    // linked to the start by edges is not found, and a start that misses gives an empty output.
    if (!region.CouldIntersectCell(S2Cell(id))) {
      continue;
    }
    output->push_back(id);
    S2CellId neighbours[4];
    id.NeighboursAcrossEdges(neighbours);
    for (S2CellId neighbour : neighbours) {
      // Ids are marked when pushed, not when popped, so a cell reached from several sides is
      // stacked once.
      if (seen.insert(neighbour.id()).second) {
        stack.push_back(neighbour);
      }
    }
  }
}

void S2CellCoverer::SimpleCovering(const S2Region &region, const S2Point &start, int level,
                                   std::vector<S2CellId> *output) {
  FloodFillCells(region, S2CellId::FromUnitPoint(start).ParentAt(level), output);
}

}  // namespace geo
