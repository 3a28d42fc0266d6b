#pragma once
// `S2CellCoverer`: turns any region into a few cells whose union contains it (a covering) or lies inside it (an
// interior covering), within the level bounds and about the goal number of cells. Index keys come from coverings of
// at most 8 cells, query coverings from at most 16.

#include <memory>
#include <queue>
#include <vector>

#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2cellid.hpp"

namespace geo {

class S2CellUnion;
class S2Region;

class S2CellCoverer {
 public:
  S2CellCoverer() = default;
  S2CellCoverer(const S2CellCoverer &) = delete;
  S2CellCoverer &operator=(const S2CellCoverer &) = delete;

  void SetMinLevel(int level);
  void SetMaxLevel(int level);
  void SetLevelMod(int level_mod);
  // The goal number of cells; coverings may exceed it where levels force more.
  void SetCellGoal(int cells) { max_cells_ = cells; }
  int min_level() const { return min_level_; }
  int max_level() const { return max_level_; }
  int level_mod() const { return level_mod_; }
  int cell_goal() const { return max_cells_; }

  void CoverRegion(const S2Region &region, S2CellUnion *covering);
  // Normalised, then split to the allowed levels.
  void CoverRegionIds(const S2Region &region, std::vector<S2CellId> *covering);
  void InteriorCoverRegion(const S2Region &region, S2CellUnion *covering);
  void InteriorCoverRegionIds(const S2Region &region, std::vector<S2CellId> *covering);

  // The cells reachable from the start across edges that may meet the region, in the order found.
  static void FloodFillCells(const S2Region &region, S2CellId start, std::vector<S2CellId> *output);
  static void SimpleCovering(const S2Region &region, const S2Point &start, int level, std::vector<S2CellId> *output);

 private:
  struct Candidate {
    S2Cell cell;
    bool is_terminal = false;
    std::vector<std::unique_ptr<Candidate>> children;
  };
  using CandidatePtr = std::unique_ptr<Candidate>;
  // Ordered by priority alone (never by address), so that the same region gives the same cells on every run.
  struct QueueEntry {
    int priority;
    Candidate *candidate;  // owned while queued
    bool operator<(const QueueEntry &o) const { return priority < o.priority; }
  };

  CandidatePtr MakeCandidate(const S2Cell &cell) const;
  int ExpandCandidate(Candidate *candidate, const S2Cell &cell, int levels) const;
  void QueueCandidate(CandidatePtr candidate);
  void SeedCandidates();
  void RunCovering(const S2Region &region, bool interior);
  int ChildShift() const { return 2 * level_mod_; }

  int min_level_ = 0;
  int max_level_ = S2CellId::kMaxLevel;
  int level_mod_ = 1;
  int max_cells_ = 8;
  const S2Region *region_ = nullptr;
  std::vector<S2CellId> result_;
  std::priority_queue<QueueEntry> queue_;
  bool interior_covering_ = false;
};

}  // namespace geo
